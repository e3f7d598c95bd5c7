// The main of the desktop tests: a D-Bus session bus and an X display of
// their own (dbus-daemon and Xvfb), so that the tray, the notification
// daemon and the window meet there and nowhere else; then the tests' usual
// main on Qt's X11 platform.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DetachedProgram.h"
#include "TestSupport.h"

int main(int argc, char** argv)
{
    if (tunnelry::test::listsTestsOnly(argc, argv))
        return tunnelry::test::runTests(argc, argv);

    // A bus with no activatable services, on a socket path: it is reached
    // from the test's own network namespace too, where abstract sockets of
    // the machine's are not.
    const std::string config = (std::filesystem::temp_directory_path() /
                                ("tunnelry-desktop-bus-" + std::to_string(::getpid()) + ".conf")).string();
    tunnelry::test::writeFile(config,
                              "<busconfig><type>session</type><listen>unix:dir=/tmp</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                              "<allow user=\"*\"/></policy></busconfig>\n");
    pid_t bus = -1;
    pid_t display = -1;
    const std::string address =
        tunnelry::test::startDetached({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=3"}, bus);
    // Display numbers far above those that ./run and the flow test take
    // (the lowest free one), so that the two never meet over a lock file:
    // seen from another PID namespace, a lock's process looks gone.
    std::string number;
    const int first = 200 + static_cast<int>(::getpid() % 500);
    for (int n = first; n < first + 40 && number.empty(); ++n)
        number = tunnelry::test::startDetached({"/usr/bin/Xvfb", ":" + std::to_string(n), "-displayfd", "3", "-nolisten",
                                                "tcp", "-screen", "0", "1024x768x24"},
                                               display);
    std::filesystem::remove(config);
    tunnelry::test::endWithThisProcess({bus, display});
    if (address.empty() || number.empty()) {
        std::fprintf(stderr, "desktop tests: no %s of their own could be started\n",
                     address.empty() ? "session bus" : "X display (Xvfb)");
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The plain desktop: no desktop's own platform theme or tray.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "QT_QPA_PLATFORMTHEME", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "WAYLAND_DISPLAY", "XAUTHORITY"})
        ::unsetenv(name);

    return tunnelry::test::runTests(argc, argv);
}
