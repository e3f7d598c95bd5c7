// The desktop tests' fixture and the panel stand-in on the bus.
#include "DesktopFixture.h"

#include <QProcess>
#include <QPushButton>

#include "StatusNotifierWatcher.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::test {

PanelOnBus::PanelOnBus()
    : watcher_(new StatusNotifierWatcher),
      connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tunnelry-test-panel"))
{
    watcher_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, watcher_, &QObject::deleteLater);
    thread_.start();
    // Registered from the watcher's own thread, where the bus's calls to it
    // are carried out.
    QMetaObject::invokeMethod(
        watcher_,
        [this] {
            registered_ = connection_.isConnected() &&
                          connection_.registerObject("/StatusNotifierWatcher", watcher_,
                                                     QDBusConnection::ExportAllContents) &&
                          connection_.registerService("org.kde.StatusNotifierWatcher");
        },
        Qt::BlockingQueuedConnection);
}

PanelOnBus::~PanelOnBus()
{
    connection_.unregisterService("org.kde.StatusNotifierWatcher");
    connection_.unregisterObject("/StatusNotifierWatcher");
    QDBusConnection::disconnectFromBus("tunnelry-test-panel");
    thread_.quit();
    thread_.wait();
}

void DesktopTest::SetUp()
{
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
    auto* button = dynamic_cast<platform::QtButton*>(window->controls().toggleConnect.get());
    ASSERT_NE(button, nullptr);
    companion = std::make_unique<desktop::DesktopCompanion>(*app, window->windowWidget(), button->button(),
                                                            platform.log, std::string());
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
    ASSERT_TRUE(waitUntil([this] { return app->connectionState() == Connected; }, std::chrono::seconds(10)));
    // The companion brings the tray up to date once the poll has been made whole.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
}

std::string DesktopTest::commandOutput(const std::vector<std::string>& command)
{
    QProcess process;
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments << QString::fromStdString(command[i]);
    process.start(QString::fromStdString(command[0]), arguments);
    waitUntil([&process] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
    return process.readAllStandardOutput().toStdString();
}

}  // namespace tunnelry::test
