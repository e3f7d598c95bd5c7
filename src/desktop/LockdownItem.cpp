// The lockdown's tray item and what it shows.
#include "desktop/LockdownItem.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QStringList>
#include <QVariantMap>

#include "desktop/DesktopCompanion.h"
#include "desktop/LeakGuard.h"

namespace tunnelry::desktop {
namespace {

// Sent without waiting for an answer, like the companion's own.
void notifyBlocked()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the notification is dropped and nothing else is affected: the tray
    // note is set separately in blockingChanged.
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    const QVariantMap hints{{"category", QStringLiteral("network")}, {"desktop-entry", QStringLiteral("tunnelry")}};
    // The arguments follow the order of the Notify signature; 0u replaces no earlier notification
    // and must be unsigned, and -1 leaves the display time to the notification server.
    call << QStringLiteral("Tunnelry") << 0u << QString() << QStringLiteral("Tunnelry: traffic blocked")
         << QStringLiteral("%1 until you connect again or turn off \"%2\".")
                .arg(QString::fromLatin1(kBlockedNote), QString::fromLatin1(kLockdownItemText))
         << QStringList() << hints << -1;
    bus.send(call);
}

}  // namespace

LockdownItem::LockdownItem(DesktopCompanion& companion, LeakGuard& guard) : companion_(companion), guard_(guard)
{
    // Without a tray menu the constructor stops here: action_ stays null and the guard's callback
    // is not set.
    QMenu* menu = companion_.trayMenu();
    if (menu == nullptr)
        return;
    action_ = new QAction(QString::fromLatin1(kLockdownItemText), menu);
    action_->setCheckable(true);
    // Set before the toggled signal is connected, so showing the guard's present state does not
    // call setLockdown again.
    action_->setChecked(guard_.lockdown());
    // Above the separator before "Quit", beside the connect item.
    QAction* before = nullptr;
    // The loop runs on to the last separator; with none, before stays null and insertAction
    // appends the item at the end.
    for (QAction* item : menu->actions())
        if (item->isSeparator())
            before = item;
    menu->insertAction(before, action_);
    connect(action_, &QAction::toggled, this, [this](bool on) { guard_.setLockdown(on); });
    guard_.blockingChanged = [this](bool blocking) { blockingChanged(blocking); };
    // A block already in force is shown at once, through the same path as a later change.
    if (guard_.blocking())
        blockingChanged(true);
}

void LockdownItem::blockingChanged(bool blocking)
{
    companion_.setTrayNote(blocking ? kBlockedNote : "");
    if (blocking)
        notifyBlocked();
}

}  // namespace tunnelry::desktop
