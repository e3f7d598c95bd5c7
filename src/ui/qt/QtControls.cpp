// The window's controls on Qt Widgets.
#include "ui/qt/QtControls.h"

#include "ui/qt/LogView.h"
#include "ui/qt/QtAnnouncement.h"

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
    announceChange(button_, button_->accessibleName().isEmpty() ? text : button_->accessibleName());
    if (titleObserver_)
        titleObserver_();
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
    announceChange(label_, shown);
    if (textObserver_)
        textObserver_();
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

namespace {

// The length of a UTF-8 sequence by its first byte; 0 for a byte that
// cannot begin one.
int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// How many bytes at the end of the text begin a UTF-8 sequence that is not
// finished yet.
std::size_t unfinishedTail(std::string_view text)
{
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const int length = sequenceLength(byte);
        return length > 1 && std::size_t(length) > back ? back : 0;
    }
    return 0;
}

// Whether the document gives the bytes back unchanged: UTF-8 without the
// characters that a text document turns into others (a carriage return
// into a paragraph end, a no-break space into a space, the paragraph, line
// and frame separators into line feeds), and without other control
// characters, which it may not keep either.
bool documentKeepsExactly(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0x20 && lead < 0x7F) {
            ++i;
            continue;
        }
        if (lead < 0x80) {
            if (lead < 0x20 && lead != '\n' && lead != '\t')
                return false;
            if (lead == 0x7F)
                return false;
            ++i;
            continue;
        }
        const int length = sequenceLength(lead);
        if (length == 0 || i + std::size_t(length) > bytes.size())
            return false;
        char32_t code = lead & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + std::size_t(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        const bool changed = code == 0xA0 || code == 0x2028 || code == 0x2029 || code == 0xFDD0 || code == 0xFDD1 ||
                             code == 0xFEFF || code < 0xA0;
        if (overlong || surrogate || code > 0x10FFFF || changed)
            return false;
        i += std::size_t(length);
    }
    return true;
}

}  // namespace

QtTextView::QtTextView(QPlainTextEdit* edit) : QtControl(edit), edit_(edit), editable_(!edit->isReadOnly())
{
    // A read-only view is written only by the program: an undo history of
    // it would be a second copy of everything it ever showed.
    if (!editable_)
        edit_->setUndoRedoEnabled(false);
    // What the user types into the configuration view is its text from then on.
    if (editable_)
        QObject::connect(edit_, &QPlainTextEdit::textChanged, edit_, [this] {
            if (!edit_->signalsBlocked()) {
                verbatim_.clear();
                unfinished_.clear();
            }
        });
}

void QtTextView::setString(const std::string& text)
{
    verbatim_.clear();
    unfinished_.clear();
    {
        const QSignalBlocker block(edit_);
        edit_->setPlainText(QString());
    }
    insertAtEnd(text);
    if (!editable_)
        return;
    // A view the user edits starts its undo history at the text set.
    const QSignalBlocker block(edit_);
    edit_->document()->clearUndoRedoStacks();
}

std::string QtTextView::string() const
{
    const QString plain = edit_->document()->toPlainText();
    std::string text;
    qsizetype at = 0;
    for (const Verbatim& stretch : verbatim_) {
        text += plain.mid(at, stretch.position - at).toStdString();
        text += stretch.bytes;
        at = stretch.position + stretch.length;
    }
    text += plain.mid(at).toStdString();
    return text + unfinished_;
}

// The bytes of one append, decoded: what the document is given, and the
// bytes themselves where it cannot give them back exactly.
struct QtTextView::Decoded {
    QString text;
    std::string verbatim;   // the shown bytes, kept only when the document changes them
    bool exact = true;
    std::string unfinished;  // a sequence that the next append completes
};

QtTextView::Decoded QtTextView::decode(std::string bytes)
{
    Decoded decoded;
    const std::size_t tail = unfinishedTail(bytes);
    const std::string_view shown = std::string_view(bytes).substr(0, bytes.size() - tail);
    decoded.text = QString::fromUtf8(shown.data(), qsizetype(shown.size()));
    decoded.exact = documentKeepsExactly(shown);
    decoded.unfinished.assign(bytes, bytes.size() - tail, tail);
    if (!decoded.exact) {
        bytes.resize(bytes.size() - tail);
        decoded.verbatim = std::move(bytes);
    }
    return decoded;
}

void QtTextView::appendString(const std::string& text)
{
    QScrollBar* bar = edit_->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    insertAtEnd(text);
    if (atBottom)
        bar->setValue(bar->maximum());
}

void QtTextView::insertAtEnd(std::string_view bytes)
{
    // Only the new text is decoded and inserted, so an append costs the
    // appended text, whatever the view holds already. A sequence that the
    // previous append began is decoded with this one, so its bytes belong
    // to this stretch.
    std::string joined = unfinished_;
    joined += bytes;
    Decoded decoded = decode(std::move(joined));
    insertDecoded(decoded);
}

void QtTextView::insertDecoded(Decoded& decoded)
{
    const QSignalBlocker block(edit_);
    QTextCursor cursor(edit_->document());
    cursor.movePosition(QTextCursor::End);
    const qsizetype start = cursor.position();
    cursor.insertText(decoded.text);
    const qsizetype end = cursor.position();
    if (!decoded.exact)
        verbatim_.push_back(Verbatim{start, end - start, std::move(decoded.verbatim)});
    unfinished_ = std::move(decoded.unfinished);
}

QtLogView::QtLogView(LogView* view) : QtControl(view), view_(view) {}

void QtLogView::setString(const std::string& text)
{
    view_->setBytes(text);
}

std::string QtLogView::string() const
{
    return view_->bytes();
}

void QtLogView::appendString(const std::string& text)
{
    view_->append(text);
    if (appendObserver_)
        appendObserver_(text);
}

}  // namespace tunnelry::platform
