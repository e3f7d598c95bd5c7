// The window's controls on Qt Widgets.
#include "platform/linux/QtControls.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>

namespace tunnelry::platform {

template <typename Base>
void QtControl<Base>::setHidden(bool hidden)
{
    widget_->setHidden(hidden);
}

template <typename Base>
bool QtControl<Base>::isHidden() const
{
    return widget_->isHidden();
}

template class QtControl<Window>;
template class QtControl<ScrollView>;
template class QtControl<Button>;
template class QtControl<TextField>;
template class QtControl<ComboBox>;
template class QtControl<SegmentedControl>;
template class QtControl<TextView>;

QtButton::QtButton(QPushButton* button) : QtControl(button), button_(button) {}

// Setting a control to the text it already shows changes nothing, so that
// the once-a-second status poll raises no event for a screen reader.
void QtButton::setTitle(const std::string& title)
{
    const QString text = toQString(title);
    if (text == button_->text())
        return;
    button_->setText(text);
    // A button without a title is still named for a screen reader, by the
    // name that the window's layout gives for that case.
    const QString untitledName = button_->property("untitledAccessibleName").toString();
    if (!untitledName.isEmpty())
        button_->setAccessibleName(text.isEmpty() ? untitledName : QString());
}

std::string QtButton::title() const
{
    return fromQString(button_->text());
}

QtLineEdit::QtLineEdit(QLineEdit* edit) : QtControl(edit), edit_(edit) {}

void QtLineEdit::setStringValue(const std::string& text)
{
    const QString shown = toQString(text);
    if (shown != edit_->text())
        edit_->setText(shown);
}

std::string QtLineEdit::stringValue() const
{
    return fromQString(edit_->text());
}

QtLabel::QtLabel(QLabel* label) : QtControl(label), label_(label)
{
    // The status never carries markup; showing it as plain text keeps a
    // server's or OpenVPN's text from being read as rich text.
    label_->setTextFormat(Qt::PlainText);
}

void QtLabel::setStringValue(const std::string& text)
{
    const QString shown = toQString(text);
    if (shown == label_->text())
        return;
    label_->setText(shown);
    // A screen reader announces the status line by its text.
    label_->setAccessibleName(label_->text());
}

std::string QtLabel::stringValue() const
{
    return fromQString(label_->text());
}

QtComboBox::QtComboBox(QComboBox* combo) : QtControl(combo), combo_(combo) {}

void QtComboBox::setStringValue(const std::string& text)
{
    const QString shown = toQString(text);
    if (shown != combo_->currentText())
        combo_->setEditText(shown);
}

std::string QtComboBox::stringValue() const
{
    return fromQString(combo_->currentText());
}

// Changing the list must not change the text shown: QComboBox would clear
// it when emptied and take the first item's text when one is added.
void QtComboBox::removeAllItems()
{
    const QString shown = combo_->currentText();
    const QSignalBlocker block(combo_);
    combo_->clear();
    combo_->setEditText(shown);
}

void QtComboBox::addItemWithObjectValue(const std::string& item)
{
    const QString shown = combo_->currentText();
    const QSignalBlocker block(combo_);
    combo_->addItem(toQString(item));
    combo_->setEditText(shown);
}

std::vector<std::string> QtComboBox::items() const
{
    std::vector<std::string> result;
    result.reserve(std::size_t(combo_->count()));
    for (int i = 0; i < combo_->count(); ++i)
        result.push_back(fromQString(combo_->itemText(i)));
    return result;
}

QtSegmentedControl::QtSegmentedControl(QWidget* container, std::initializer_list<QAbstractButton*> segments)
    : QtControl(container), group_(new QButtonGroup(container))
{
    group_->setExclusive(true);
    int id = 0;
    for (QAbstractButton* segment : segments) {
        segment->setCheckable(true);
        group_->addButton(segment, id++);
    }
    if (group_->checkedId() < 0 && !group_->buttons().isEmpty())
        group_->button(0)->setChecked(true);
}

int QtSegmentedControl::selectedSegment() const
{
    return group_->checkedId();
}

void QtSegmentedControl::setSelectedSegment(int segment)
{
    if (QAbstractButton* button = group_->button(segment))
        button->setChecked(true);
}

QtTextView::QtTextView(QPlainTextEdit* edit)
    : QtControl(edit), edit_(edit), text_(edit->toPlainText().toStdString()), editable_(!edit->isReadOnly())
{
    // The configuration view is edited by the user; keep the kept text in
    // step with what is typed.
    if (editable_)
        QObject::connect(edit_, &QPlainTextEdit::textChanged, edit_, [this] {
            if (!edit_->signalsBlocked())
                text_ = edit_->toPlainText().toStdString();
        });
}

void QtTextView::setString(const std::string& text)
{
    text_ = text;
    decoder_.resetState();
    const QSignalBlocker block(edit_);
    edit_->setPlainText(decoder_.decode(QByteArrayView(text.data(), qsizetype(text.size()))));
}

std::string QtTextView::string() const
{
    return text_;
}

void QtTextView::appendString(const std::string& text)
{
    text_ += text;
    // Only the new text is decoded and inserted; a UTF-8 sequence split
    // between two appends is completed by the decoder's state.
    const QString shown = decoder_.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    QScrollBar* bar = edit_->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    const QSignalBlocker block(edit_);
    QTextCursor cursor(edit_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shown);
    if (atBottom)
        bar->setValue(bar->maximum());
}

}  // namespace tunnelry::platform
