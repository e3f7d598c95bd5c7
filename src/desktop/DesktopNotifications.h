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

private:
    void notify(const std::string& summary, const std::string& body, const char* category);
};

}  // namespace tunnelry::desktop
