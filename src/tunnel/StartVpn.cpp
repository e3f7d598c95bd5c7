// The OpenVPN run of one connection, on its own thread: it lasts as long as
// OpenVPN does, then hands the return to Idle to the main thread.
#include <iterator>

#include <unistd.h>

#include "app/AppDelegate.h"

namespace tunnelry {

AppDelegate::TunnelLaunch AppDelegate::tunnelLaunch() const
{
    return TunnelLaunch{
        .openvpnPath = openvpnPath_,
        .selectedServer = selectedServer_.value_or(""),
        .selectedPort = selectedPort_.value_or(""),
        .configPath = configPath_,
        .credentialsPath = credentialsPath_,
    };
}

// The operation as other code may call it on a thread of its own: the values
// are taken as they stand now. The connect button does not go this way; it
// copies them on the main thread before the thread starts.
void AppDelegate::startVpn()
{
    startVpn(tunnelLaunch());
}

void AppDelegate::startVpn(const TunnelLaunch& launch)
{
    // One element per argument and no shell, so a server text with spaces
    // or shell characters reaches OpenVPN as the one argument it is.
    const char* const cmd[] = {
        "sudo",
        launch.openvpnPath.c_str(),
        "--remote",
        launch.selectedServer.c_str(),
        launch.selectedPort.c_str(),
        "tcp",
        "--config",
        launch.configPath.c_str(),
        "--auth-user-pass",
        launch.credentialsPath.c_str(),
    };
    static_assert(std::size(cmd) == 10);
    sudo(10, cmd);

    // OpenVPN has ended and read the file for the last time. The state is
    // still not Idle here, so no new press can have written a file of its own.
    ::unlink(launch.credentialsPath.c_str());

    // Handed over without waiting: a main thread that is itself waiting for
    // OpenVPN to end (a press in Connected) must not hold this thread up.
    platform_.mainLoop.performOnMainThread([this] { returnToIdle(); });
}

}  // namespace tunnelry
