// The window by keyboard and screen reader.
#include "ui/qt/QtWindowAccess.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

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
// takes the focus, once the whole view stands (hiding the focused field
// meanwhile sends the focus on along the chain).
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
        if (event->type() == QEvent::HideToParent) {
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
    if (key == QLatin1String("QComboBox"))
        if (auto* combo = qobject_cast<QComboBox*>(widget); combo->isEditable() && !combo->accessibleName().isEmpty())
            return new NamedComboBox(combo);
    return nullptr;
}

}  // namespace

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(&windowInterfaces);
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
