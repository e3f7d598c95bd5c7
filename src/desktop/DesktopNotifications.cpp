// Notifications over D-Bus, sent without waiting for an answer: a service
// that is slow or missing never holds up the window.
#include "desktop/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace tunnelry::desktop {

// Turns connection events into Notify calls on the session bus. The public methods only choose a
// summary, a body and a category, and notify() alone deals with D-Bus. Nothing is kept between
// calls and no returned id is read, so a later notification is sent as a new one and does not
// replace an earlier one.
void DesktopNotifications::tunnelUp(const std::string& server)
{
    notify("Tunnelry: connected", "The VPN tunnel to " + server + " is up.", "network.connected");
}

void DesktopNotifications::tunnelEnded(const std::string& server)
{
    notify("Tunnelry: connection ended", "The VPN connection to " + server + " has ended.", "network.disconnected");
}

void DesktopNotifications::reconnecting(const std::string& server)
{
    notify("Tunnelry: reconnecting", "The VPN connection to " + server + " was lost and is being restored.",
           "network.disconnected");
}

void DesktopNotifications::couldNotConnect(const std::string& notice, const std::string& server)
{
    notify(notice, "The VPN connection to " + server + " did not come up.", "network.error");
}

void DesktopNotifications::providerUnreachable(const std::string& reason)
{
    notify("The provider could not be reached", reason, "network.error");
}

void DesktopNotifications::notify(const std::string& summary, const std::string& body, const char* category)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The arguments streamed in below must keep Notify's order and types: the unsigned 0 replaces
    // no earlier notification, the empty list offers no actions, and -1 leaves the display time to
    // the service.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    const QVariantMap hints{{"category", QString::fromLatin1(category)}, {"desktop-entry", QStringLiteral("tunnelry")}};
    // Body text is plain: a server name is never read as markup.
    call << QStringLiteral("Tunnelry") << 0u << QString() << QString::fromStdString(summary)
         << QString::fromStdString(body).toHtmlEscaped() << QStringList() << hints << -1;
    // Only queues the message, so an error reply from the service goes unnoticed here.
    bus.send(call);
}

}  // namespace tunnelry::desktop
