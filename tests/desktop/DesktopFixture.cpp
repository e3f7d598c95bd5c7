// The desktop tests' fixture and the panel stand-in on the bus.
#include "DesktopFixture.h"

#include <QProcess>
#include <fstream>
#include <QPushButton>

#include "StatusNotifierWatcher.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::test {

// The panel has a named connection of its own, so on the bus it is a separate client from the
// program's tray. The watcher gets its own thread, where it can answer even while the test's
// thread is blocked in a call to it.
PanelOnBus::PanelOnBus()
    : watcher_(new StatusNotifierWatcher),
      connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tunnelry-test-panel"))
{
    // The watcher must have no parent for this move, and from here on it belongs to the thread: it
    // is deleted there once the thread finishes, not by the destructor below.
    watcher_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, watcher_, &QObject::deleteLater);
    thread_.start();
    // Registered from the watcher's own thread, where the bus's calls to it
    // are carried out.
    QMetaObject::invokeMethod(
        watcher_,
        [this] {
            // The object is registered before the name, so whoever sees the name appear can
            // already call it. The chain stops at the first failure and leaves registered_ false.
            // The blocking call makes the constructor wait for this result; it needs the thread to
            // be running already and would deadlock if made from that same thread.
            registered_ = connection_.isConnected() &&
                          connection_.registerObject("/StatusNotifierWatcher", watcher_,
                                                     QDBusConnection::ExportAllContents) &&
                          connection_.registerService("org.kde.StatusNotifierWatcher");
        },
        Qt::BlockingQueuedConnection);
}

PanelOnBus::~PanelOnBus()
{
    // Taken off the bus first, so that no new call reaches the watcher while its thread is ending.
    // The wait is needed because a QThread must not be destroyed while it runs.
    connection_.unregisterService("org.kde.StatusNotifierWatcher");
    connection_.unregisterObject("/StatusNotifierWatcher");
    QDBusConnection::disconnectFromBus("tunnelry-test-panel");
    thread_.quit();
    thread_.wait();
}

void DesktopTest::SetUp()
{
    // The skip returns from here with ns_ still empty, and TearDown() uses that to know that
    // nothing was set up.
    if (!NetworkNamespace::isRoot())
        GTEST_SKIP() << "needs root: the tunnel comes up on a tun0 in a network namespace of the test's own";
    ns_.emplace();
    ASSERT_TRUE(ns_->entered()) << ns_->error();
    ASSERT_TRUE(ns_->addInterface("tun0", "10.8.0.2/24"));
    TunnelTest::SetUp();
    installOpenVpn(OpenVpnStub::KeepsRunning);
    launch();
}

void DesktopTest::TearDown()
{
    if (!ns_)
        return;
    // The companion watches the controller: it goes first.
    companion.reset();
    TunnelTest::TearDown();
}

void DesktopTest::startCompanion()
{
    // The companion needs the Qt button inside the control. A failed ASSERT leaves only this
    // helper: the test goes on with companion still null.
    auto* button = dynamic_cast<platform::QtButton*>(window->controls().toggleConnect.get());
    ASSERT_NE(button, nullptr);
    companion = std::make_unique<desktop::DesktopCompanion>(*app, window->windowWidget(), button->button(),
                                                            platform.log, std::string());
    // Requests are watched before launched() is called, so one made from then on is not missed.
    companion->watchRequests(*platform.urlLoader);
    companion->launched();
}

void DesktopTest::click()
{
    dynamic_cast<platform::QtButton&>(*window->controls().toggleConnect).button()->click();
}

void DesktopTest::connectToServer()
{
    fill(kServer, "alice", "secret");
    click();
    // Waits at most 10 s while the event loop runs. A failure is recorded but returns only from
    // this helper, so a caller that must not go on has to check for it.
    ASSERT_TRUE(waitUntil([this] { return app->connectionState() == Connected; }, std::chrono::seconds(10)));
    // The companion brings the tray up to date once the poll has been made whole.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
}

void DesktopTest::installOpenVpnThatReconnects()
{
    // Each wait ends by itself after 30 s, so that a failed test leaves no
    // stand-in behind.
    const auto waitFor = [this](const char* name) {
        // Polls for a file every 0.1 s, 300 times at most. When the time runs out the script
        // simply goes on to its next step, as if it had been told to: a test that takes longer
        // than 30 s before loseTheConnection() sees the connection lost anyway.
        return "for i in $(seq 300); do [ -e '" + recording(name).string() + "' ] && break; sleep 0.1; done\n";
    };
    // The runner relays OpenVPN's output in chunks of 1024 bytes; OpenVPN
    // says more around each step than the few lines looked for.
    const std::string more =
        "for i in $(seq 12); do echo '2027-01-02 20:11:41 TCP/UDP: Preserving recently used remote address: "
        "[AF_INET]127.0.0.1:1194'; done\n";
    writeScript(platform.folders->resources / "openvpn",
                "echo '2027-01-02 20:11:30 Initialization Sequence Completed'\n" + more + waitFor("lose") +
                    "echo '2027-01-02 20:11:40 [srv] Inactivity timeout (--ping-restart), restarting'\n"
                    "echo '2027-01-02 20:11:40 SIGUSR1[soft,ping-restart] received, process restarting'\n"
                    "echo '2027-01-02 20:11:40 Restart pause, 5 second(s)'\n" +
                    more + "echo '2027-01-02 20:11:46 TCP: connect to [AF_INET]127.0.0.1:1194 failed: Connection refused'\n"
                    "echo '2027-01-02 20:11:46 SIGUSR1[soft,connection-reset] received, process restarting'\n" +
                    more + waitFor("restore") + "echo '2027-01-02 20:11:52 Initialization Sequence Completed'\n" +
                    more +
                    "echo $$ > '" + recording("openvpn.pid").string() + "'\nexec " + kStandInCommand,
                0700);
}

void DesktopTest::touch(const char* name) const
{
    // Opening the stream creates the file, and its existence is the whole signal: the script's
    // gate tests for nothing else.
    std::ofstream(recording(name)) << "";
}

// The command needs at least its program name. Its error output is not returned.
std::string DesktopTest::commandOutput(const std::vector<std::string>& command)
{
    QProcess process;
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments << QString::fromStdString(command[i]);
    process.start(QString::fromStdString(command[0]), arguments);
    // start() leaves the NotRunning state at once, so this does not end before the command has
    // begun. A program that cannot be started falls back to that state and gives an empty text.
    // After 20 s whatever has been printed so far is returned, and the QProcess kills the command
    // as it goes out of scope.
    waitUntil([&process] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
    return process.readAllStandardOutput().toStdString();
}

}  // namespace tunnelry::test
