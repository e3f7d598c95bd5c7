// What a screen reader says when the status line or the connect button changes.
#include "ui/qt/QtAnnouncement.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace tunnelry::platform {

namespace {

// One announcement, as assistive technology sees it: a notification that
// appears with the text as its name. Screen readers (Orca among them) speak
// a notification that appears wherever the focus is, while they speak a
// changed name or text only of the focused control, and Qt 6.4's own
// name-change event carries no name at all.
class AccessibleAnnouncement final : public QAccessibleObject {
public:
    AccessibleAnnouncement(QObject* announcement, QWidget* window, QString text)
        : QAccessibleObject(announcement), window_(window), text_(std::move(text))
    {
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? text_ : QString(); }
    QAccessible::State state() const override { return {}; }
    QAccessibleInterface* parent() const override
    {
        return window_ ? QAccessible::queryAccessibleInterface(window_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

private:
    QPointer<QWidget> window_;
    QString text_;
};

// The changes of one turn of the event loop, for one window.
class Announcer final : public QObject {
public:
    explicit Announcer(QWidget* window) : QObject(window), window_(window) { setObjectName(name()); }

    static const char* name() { return "tunnelry-announcer"; }

    static Announcer* of(QWidget* window)
    {
        auto* found = dynamic_cast<Announcer*>(window->findChild<QObject*>(name(), Qt::FindDirectChildrenOnly));
        return found != nullptr ? found : new Announcer(window);
    }

    void add(QWidget* control, const QString& text)
    {
        const auto same = [control](const Pending& p) { return p.control == control; };
        if (auto at = std::find_if(pending_.begin(), pending_.end(), same); at != pending_.end())
            at->text = text;
        else
            pending_.push_back({control, text});
        if (pending_.size() == 1)
            QTimer::singleShot(0, this, [this] { flush(); });
    }

private:
    struct Pending {
        QPointer<QWidget> control;
        QString text;
    };

    void flush()
    {
        std::stable_partition(pending_.begin(), pending_.end(),
                              [](const Pending& p) { return qobject_cast<QLabel*>(p.control.data()) != nullptr; });
        QStringList texts;
        // A control that the same turn hid (the launch's view) says nothing.
        for (const Pending& p : pending_)
            if (p.control && p.control->isVisible() && !p.text.isEmpty())
                texts << p.text;
        pending_.clear();
        if (texts.isEmpty() || !QAccessible::isActive())
            return;
        // A new object for every announcement: a screen reader that keeps
        // the names it has read never speaks an older text again. It stays
        // a while, for a screen reader that reads it after the next one came.
        auto* announcement = new QObject(this);
        QAccessible::registerAccessibleInterface(new AccessibleAnnouncement(announcement, window_, texts.join(u", ")));
        QTimer::singleShot(std::chrono::seconds(30), announcement, &QObject::deleteLater);
        QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }

    QWidget* window_;
    std::vector<Pending> pending_;
};

}  // namespace

void announceChange(QWidget* control, const QString& text)
{
    if (!QAccessible::isActive() || !control->isVisible())
        return;
    Announcer::of(control->window())->add(control, text);
}

}  // namespace tunnelry::platform
