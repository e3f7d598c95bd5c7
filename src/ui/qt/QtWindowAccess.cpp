// The window by keyboard and screen reader.
#include "ui/qt/QtWindowAccess.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <algorithm>

#include "ui/qt/LogView.h"

namespace tunnelry::platform {

namespace {

// Presses a button the way a click does, when a person could click it.
void pressIfAvailable(QPushButton* button)
{
    if (button->isVisible() && button->isEnabled())
        button->click();
}

// The two views are exact complements, so the first field of one is hidden
// exactly when the other view is applied: the other view's first field then
// takes the focus, once the whole view stands. A switch shows the new view's
// fields before it hides the old ones, so when the focused field is hidden
// the focus goes straight to the new view's first field: left to itself, Qt
// would pass it along the chain through the buttons that are being hidden,
// and a screen reader, cut short at every step, would say nothing useful.
class FocusOnViewSwitch final : public QObject {
public:
    FocusOnViewSwitch(QWidget* first, QWidget* second) : QObject(first), first_(first), second_(second)
    {
        first->installEventFilter(this);
        second->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) {
            QWidget* field = watched == first_ ? second_ : first_;
            if (static_cast<QWidget*>(watched)->hasFocus() && field->isVisibleTo(field->window()))
                field->setFocus(Qt::OtherFocusReason);
        } else if (event->type() == QEvent::HideToParent) {
            QPointer<QWidget> field = watched == first_ ? second_ : first_;
            QTimer::singleShot(0, field, [field] {
                if (field && field->isVisibleTo(field->window()))
                    field->setFocus(Qt::OtherFocusReason);
            });
        }
        return false;
    }

private:
    QWidget* first_;
    QWidget* second_;
};

// Tab moves the focus on, so a tab character is typed with Ctrl+Tab.
class TabWithControl final : public QObject {
public:
    explicit TabWithControl(QPlainTextEdit* edit) : QObject(edit), edit_(edit) { edit->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Tab || key->modifiers() != Qt::ControlModifier || edit_->isReadOnly())
            return false;
        edit_->insertPlainText(QStringLiteral("\t"));
        return true;
    }

private:
    QPlainTextEdit* edit_;
};

// An editable combo box is named by its accessible name, like any field;
// its text is its value. (Qt's own names it by its text on Linux.)
class NamedComboBox final : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return combo()->currentText();
        if (t == QAccessible::Name)
            return combo()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view() && combo()->view()->isVisible();
        s.editable = true;
        return s;
    }
    QStringList actionNames() const override { return QStringList{showMenuAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction())
            combo()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

// One choice of several: a checkable button of an exclusive group.
class RadioSegment final : public QAccessibleWidget {
public:
    explicit RadioSegment(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override
    {
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A line edit as Qt presents one, except that its text attributes span the
// whole text: Qt's own give every character a range that ends where it
// begins, and Orca, which reads a field's text range by range, then leaves
// out its last character ("dem" for "demo"). A field that hides what is
// typed gives no text at all, only its length.
class LineEdit final : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    explicit LineEdit(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        QString text;
        if (t == QAccessible::Value && edit()->echoMode() == QLineEdit::Normal)
            text = edit()->text();
        else if (t == QAccessible::Value && edit()->echoMode() != QLineEdit::NoEcho)
            text = QString(edit()->text().size(), QLatin1Char('*'));
        if (text.isEmpty())
            text = QAccessibleWidget::text(t);
        if (text.isEmpty() && t == QAccessible::Description)
            text = edit()->placeholderText();
        return text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !edit()->isReadOnly();
        s.readOnly = edit()->isReadOnly();
        s.passwordEdit = hides();
        s.selectableText = true;
        return s;
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index != 0 || !edit()->hasSelectedText())
            return;
        *start = edit()->selectionStart();
        *end = *start + int(edit()->selectedText().size());
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            edit()->deselect();
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override
    {
        if (start > end || hides())
            return {};
        return edit()->text().mid(start, end - start);
    }
    using QAccessibleWidget::text;
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int offset) const override
    {
        // Where the line edit draws the character, scrolling aside.
        const QRect area = edit()->contentsRect().marginsRemoved(edit()->textMargins());
        const QFontMetrics metrics = edit()->fontMetrics();
        const QString shown = edit()->displayText();
        if (offset < 0 || offset > shown.size())
            return {};
        const int x = metrics.horizontalAdvance(shown.left(offset));
        const int width = offset < shown.size() ? metrics.horizontalAdvance(shown.at(offset)) : 1;
        const QRect local(area.left() + x, area.top(), width, area.height());
        return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = edit()->mapFromGlobal(point);
        return edit()->rect().contains(local) ? edit()->cursorPositionAt(local) : -1;
    }
    void scrollToSubstring(int start, int end) override
    {
        edit()->setCursorPosition(end);
        edit()->setCursorPosition(start);
    }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = 0;
        *end = std::max(offset, characterCount());
        return {};
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override
    {
        if (hides())
            return none(start, end);
        return QAccessibleTextInterface::textBeforeOffset(at(offset), boundary, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override
    {
        if (hides())
            return none(start, end);
        return QAccessibleTextInterface::textAfterOffset(at(offset), boundary, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override
    {
        if (hides())
            return none(start, end);
        return QAccessibleTextInterface::textAtOffset(at(offset), boundary, start, end);
    }

    void deleteText(int start, int end) override { edit()->setText(edit()->text().remove(start, end - start)); }
    void insertText(int offset, const QString& text) override { edit()->setText(edit()->text().insert(offset, text)); }
    void replaceText(int start, int end, const QString& text) override
    {
        edit()->setText(edit()->text().replace(start, end - start, text));
    }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
    bool hides() const { return edit()->echoMode() != QLineEdit::Normal; }
    // -2 stands for the cursor.
    int at(int offset) const { return offset == -2 ? cursorPosition() : offset; }
    static QString none(int* start, int* end)
    {
        *start = *end = -1;
        return {};
    }
};

class Grouping final : public QAccessibleWidget {
public:
    explicit Grouping(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping) {}
};

QAccessibleInterface* windowInterfaces(const QString& key, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr)
        return nullptr;
    // Decided by the container, whose role the window's layout sets before
    // it makes the buttons inside (a button may be asked for its interface
    // as soon as it is checked).
    const auto roleOf = [](const QWidget* w) { return w ? w->property("accessibleRole").toString() : QString(); };
    if (roleOf(widget) == QLatin1String("RadioGroup"))
        return new Grouping(widget);
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && button->isCheckable() && roleOf(widget->parentWidget()) == QLatin1String("RadioGroup"))
        return new RadioSegment(button);
    if (QAccessibleInterface* log = LogView::accessibleInterface(widget))
        return log;
    // The log view's wrapper is a plain pane: as a frame, a screen reader
    // would take it for a window of its own, not the active one, and keep
    // silent about the log inside it.
    if (!widget->isWindow() && widget->findChild<LogView*>(QString(), Qt::FindDirectChildrenOnly) != nullptr)
        return new QAccessibleWidget(widget, QAccessible::Pane);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return new LineEdit(edit);
    if (key == QLatin1String("QComboBox"))
        if (auto* combo = qobject_cast<QComboBox*>(widget); combo->isEditable() && !combo->accessibleName().isEmpty())
            return new NamedComboBox(combo);
    return nullptr;
}

// A field that hides what is typed into it: its text events carry a mask
// character for each character of the password, so that a screen reader
// learns the length and never the characters (Qt's own line edit sends the
// clear text in them, whatever its echo mode).
bool hidesItsText(QObject* object)
{
    auto* edit = qobject_cast<QLineEdit*>(object);
    return edit != nullptr && edit->echoMode() != QLineEdit::Normal;
}

QString masked(const QString& text)
{
    return QString(text.size(), QChar(0x25CF));
}

QAccessible::UpdateHandler nextUpdateHandler = nullptr;

void passOn(QAccessibleEvent* event);

bool isTextEvent(QAccessible::Event type)
{
    return type == QAccessible::TextInserted || type == QAccessible::TextRemoved || type == QAccessible::TextUpdated ||
           type == QAccessible::TextCaretMoved || type == QAccessible::TextSelectionChanged;
}

void withoutHiddenText(QAccessibleEvent* event)
{
    // A field filled while it is hidden (the full view's, before a switch
    // shows it) says its text when it takes the focus. Its text and caret
    // events would reach a screen reader only once the focus is there
    // already, and Orca then takes the field for one it has announced.
    if (auto* widget = qobject_cast<QWidget*>(event->object()); widget && !widget->isVisible() && isTextEvent(event->type()))
        return;
    if (!hidesItsText(event->object()))
        return passOn(event);
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent mask(event->object(), inserted->changePosition(), masked(inserted->textInserted()));
        return passOn(&mask);
    }
    case QAccessible::TextRemoved: {
        const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent mask(event->object(), removed->changePosition(), masked(removed->textRemoved()));
        return passOn(&mask);
    }
    case QAccessible::TextUpdated: {
        const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent mask(event->object(), updated->changePosition(), masked(updated->textRemoved()),
                                        masked(updated->textInserted()));
        return passOn(&mask);
    }
    default:
        return passOn(event);
    }
}

// To the handler this one displaced, or to the platform's bridge, which
// Qt calls when no handler is installed.
void passOn(QAccessibleEvent* event)
{
    if (nextUpdateHandler != nullptr)
        return nextUpdateHandler(event);
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&withoutHiddenText);
}

}  // namespace

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(&windowInterfaces);
        nextUpdateHandler = QAccessible::installUpdateHandler(&withoutHiddenText);
        return true;
    }();
    (void)installed;
}

void setUpWindowAccess(const WindowAccessControls& c)
{
    new FocusOnViewSwitch(c.code, c.fullViewFirst);
    new TabWithControl(c.configuration);

    QPushButton* getAccount = c.getAccount;
    QObject::connect(c.code, &QLineEdit::returnPressed, getAccount, [getAccount] { pressIfAvailable(getAccount); });
    QPushButton* connect = c.connect;
    for (QLineEdit* field : c.accountFields)
        QObject::connect(field, &QLineEdit::returnPressed, connect, [connect] { pressIfAvailable(connect); });

    // Closing the window ends the program, as its close button does.
    QWidget* window = c.window;
    auto* quit = new QShortcut(QKeySequence::Quit, window);
    QObject::connect(quit, &QShortcut::activated, window, [window] { window->close(); });
}

}  // namespace tunnelry::platform
