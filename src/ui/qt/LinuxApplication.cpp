// The application main on Qt Widgets: the application object, the platform
// services, the main interface, the delegate calls and the open-URL events.
#include <algorithm>
#include <cctype>
#include <functional>

#include <QApplication>
#include <QWidget>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ui/qt/LinuxApplication.h"
#include "ui/qt/FirstPaint.h"
#include "platform/linux/CurlUrlLoader.h"
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/LinkChannel.h"
#include "platform/linux/LinuxEventManager.h"
#include "platform/linux/LinuxInterfaceList.h"
#include "platform/linux/LinuxAuthorization.h"
#include "ui/qt/QtAlert.h"
#include "ui/qt/QtMainInterface.h"
#include "platform/linux/QtMainLoop.h"
#include "platform/linux/QtSettingsStore.h"
#include "platform/linux/SyslogLog.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/XdgFolders.h"

namespace tunnelry::platform {

namespace {

int quitSignalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(quitSignalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program the normal way, through the
// termination handler, so a running OpenVPN is stopped first. beforeQuit runs
// at once, before any other event that was waiting with the signal.
void quitOnSignals(QApplication& app, std::function<void()> beforeQuit)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, &app);
    // One signal is enough: the notifier stops, so that an event loop still
    // running (a modal alert) is not woken for it again and again.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier, beforeQuit] {
        notifier->setEnabled(false);
        beforeQuit();
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// The link that the desktop hands over (Exec=tunnelry %u): an argument of
// the tnyvpn scheme, in any letter case, among those that Qt has left after
// taking its own options (such as -display :0).
std::optional<std::string> linkArgument(int argc, char** argv)
{
    constexpr std::string_view kScheme = "tnyvpn:";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.size() >= kScheme.size() &&
            std::equal(kScheme.begin(), kScheme.end(), argument.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            return std::string(argument);
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<QObject> connectLifeCycle(QApplication& app, ApplicationDelegate& delegate)
{
    auto context = std::make_unique<QObject>();
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, context.get(),
                     [&delegate] { delegate.applicationWillTerminate(); });
    return context;
}

int applicationMain(int argc, char** argv, const PlatformSettings& settings, const DelegateLoader& loader)
{
    // Released last, when nothing of this instance runs any more: a start
    // that waits for this instance to end becomes the instance only then.
    InstanceLock instanceLock;
    QApplication app(argc, argv);
    const std::optional<std::string> link = linkArgument(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(settings.applicationName));
    QApplication::setOrganizationName(QString::fromStdString(settings.applicationName));
    QApplication::setDesktopFileName("tunnelry");

    // A link for an instance that runs already is handed over to it, and
    // this start ends. A start without a link brings the running instance's
    // window to the front: two instances would stop each other's OpenVPN.
    // A link that cannot be handed over is refused, never taken as a reason
    // to become a second instance.
    const std::string linkFolder = LinkChannel::defaultFolder();
    LinkChannel::Start start = LinkChannel::start(link.value_or(""), linkFolder);
    if (start.outcome == LinkChannel::Outcome::HandedOver)
        return 0;
    if (start.outcome == LinkChannel::Outcome::Refused) {
        SyslogLog(settings.applicationName).write(start.refusal);
        return 1;
    }
    instanceLock = std::move(start.lock);
    // A closed pipe on standard output must not end the program while it
    // relays a command's output.
    ::signal(SIGPIPE, SIG_IGN);

    SyslogLog log(settings.applicationName);
    QtMainLoop mainLoop;
    QtSettingsStore settingsStore(settings.applicationName);
    KeychainSecretStore secrets(settings.applicationName);
    CurlUrlLoader urlLoader(settings.caBundle);
    QtAlert alert;
    const std::unique_ptr<Authorization> authorization =
        makeLinuxAuthorization(settings.elevationProgram, helperPathBesideExecutable());
    LinuxInterfaceList interfaces;
    XdgFolders folders;
    SystemClock clock;
    LinuxEventManager eventManager;
    const Platform platform{
        .log = log,
        .mainLoop = mainLoop,
        .settings = settingsStore,
        .secrets = secrets,
        .urlLoader = urlLoader,
        .alert = alert,
        .authorization = *authorization,
        .interfaces = interfaces,
        .folders = folders,
        .clock = clock,
        .eventManager = eventManager,
    };

    QtMainInterface mainInterface;
    std::unique_ptr<ApplicationDelegate> delegate = loader(mainInterface, platform);

    QWidget* window = mainInterface.windowWidget();
    LinkListener linkListener(
        [&eventManager, window](const std::string& received) {
            if (received.empty()) {
                window->showNormal();
                window->raise();
                window->activateWindow();
            } else {
                eventManager.deliverOpenUrl(received);
            }
        },
        instanceLock, linkFolder);
    // Once the end has begun, no link is taken: a start made from now on
    // waits until this instance has gone and becomes the instance. Tied
    // before the termination handler, which may run for a while.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&linkListener] { linkListener.stop(); });
    std::unique_ptr<QObject> lifeCycle = connectLifeCycle(app, *delegate);
    quitOnSignals(app, [&linkListener] { linkListener.stop(); });

    delegate->applicationWillFinishLaunching();
    mainInterface.windowWidget()->show();
    // The launch runs once the window has been drawn: it blocks the main
    // thread while rights are asked for and the server list is fetched.
    afterFirstPaint(*mainInterface.windowWidget(), [&] {
        if (link)
            eventManager.deliverOpenUrl(*link);
        delegate->applicationDidFinishLaunching();
    });
    const int status = QApplication::exec();
    lifeCycle.reset();
    // The termination handler has stopped OpenVPN, so the connection's
    // thread is about to end; it uses the controller and these services
    // until it does. Should it still run after a while (OpenVPN could not be
    // stopped), the program ends without taking them down under it.
    if (!mainLoop.waitForBackgroundCalls(std::chrono::seconds(10)))
        exitNow(status);
    delegate.reset();
    return status;
}

}  // namespace tunnelry::platform
