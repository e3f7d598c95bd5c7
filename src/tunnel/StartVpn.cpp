// The OpenVPN run of one connection, on its own thread: it lasts as long as
// OpenVPN does, then hands the return to Idle to the main thread.
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "app/AppDelegate.h"
#include "tunnel/OpenVpnInputs.h"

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

void AppDelegate::removeCredentialsFile()
{
    if (!credentialsPath_.empty())
        ::unlink(credentialsPath_.c_str());
}

void AppDelegate::removeStaleCredentialsFiles()
{
    const std::string folder = platform_.folders.temporaryFolder();
    if (folder.empty())
        return;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return;
    // The stream owns the descriptor from here on.
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(folderFd), &::closedir);
    if (!entries) {
        ::close(folderFd);
        return;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        if (isCredentialsFileName(entry->d_name))
            ::unlinkat(folderFd, entry->d_name, 0);
    }
}

}  // namespace tunnelry
