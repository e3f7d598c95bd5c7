// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Without a session bus
// or a service, a notification is simply not shown.
#pragma once

#include <string>

namespace tunnelry::desktop {

class DesktopNotifications {
public:
    void tunnelUp(const std::string& server);
    void tunnelEnded(const std::string& server);
    // OpenVPN is restoring a connection that was up.
    void reconnecting(const std::string& server);
    // A run that never brought the tunnel up; notice is couldNotConnectText's.
    void couldNotConnect(const std::string& notice, const std::string& server);
    void providerUnreachable(const std::string& reason);

private:
    void notify(const std::string& summary, const std::string& body, const char* category);
};

}  // namespace tunnelry::desktop
