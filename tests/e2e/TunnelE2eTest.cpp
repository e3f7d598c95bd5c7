// End to end: the real controller and window drive the real OpenVPN client
// against a real OpenVPN server that checks the account, inside a network
// and PID namespace of the test's own.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <regex>

#include <gtest/gtest.h>

#include "E2eNamespace.h"
#include "OpenVpnTestServer.h"
#include "ProgramRun.h"
#include "ProviderClientConfig.h"
#include "TestSupport.h"
#include "app/MainInterfaceConnections.h"
#include "ui/qt/LinuxApplication.h"
#include "platform/linux/LinuxInterfaceList.h"
#include "tunnel/InterfaceAddress.h"

namespace tunnelry::test {
namespace {

// Drives the controller through its window controls, from a press of connect to a working tunnel
// and back to Idle, against two local OpenVPN servers. SetUp starts the servers, turns the shipped
// client.conf into one that trusts their CA, and launches the controller on it. The tests fill in
// the account, press, and wait for the connection state to change; TearDown brings the controller
// back to Idle before destroying it.
constexpr const char* kUsername = "alice";
constexpr const char* kPassword = "s3cret pass";
constexpr auto kConnectTimeout = std::chrono::seconds(30);

class TunnelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        TUNNELRY_NEEDS_ROOT_IN_OWN_NAMESPACE(
            "runs OpenVPN client and server in a network and PID namespace of its own");

        server_ = std::make_unique<OpenVpnTestServer>(serverFolder_.path().string(), kUsername, kPassword);
        ASSERT_TRUE(server_->start(1194, 8)) << server_->logText(1194);
        ASSERT_TRUE(server_->start(5000, 9)) << server_->logText(5000);

        // The program's resources as a provider with its own CA ships them.
        const std::string shipped = readFile(TUNNELRY_BUILD_RESOURCES "/client.conf");
        const std::string provider = providerClientConfig(shipped, *server_);
        ASSERT_NE(provider, shipped);
        // Before the platform is handed over: it sets the interface list.
        const Config config = providerRunConfig(platform_, provider);
        app_ = connectMainInterface(window_, config, platform_.platform());
        app_->applicationWillFinishLaunching();
        app_->applicationDidFinishLaunching();
        ASSERT_EQ(app_->configUi()->string(), provider);
    }

    void TearDown() override
    {
        if (!app_)
            return;
        endRunOf(*app_, kConnectTimeout);
        app_.reset();
    }

    void fill(const std::string& password, int segment)
    {
        app_->serverSelect()->setStringValue("127.0.0.1");
        app_->usernameUi()->setStringValue(kUsername);
        app_->passwordUi()->setStringValue(password);
        app_->portUi()->setSelectedSegment(segment);
    }

    void connectAndExpectTunnel(int segment, const std::string& subnetPrefix)
    {
        fill(kPassword, segment);
        app_->toggleConnect(nullptr);
        EXPECT_EQ(app_->statusLabel()->stringValue(), "Connecting . . .");
        ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Connected; }, kConnectTimeout))
            << app_->logUi()->string();
        EXPECT_EQ(app_->statusLabel()->stringValue(), "Connected");
        EXPECT_EQ(app_->toggleConnect()->title(), "Disconnect");
        EXPECT_EQ(interfaceIpAddress("tun0").value_or("").rfind(subnetPrefix, 0), 0u);
        // OpenVPN's own output, relayed by the runner.
        EXPECT_NE(app_->logUi()->string().find("OpenVPN 2."), std::string::npos);
        EXPECT_EQ(platform_.settings->read("username"), kUsername);
        EXPECT_EQ(platform_.settings->read("server"), "127.0.0.1");
        EXPECT_EQ(platform_.settings->read("hasconnected"), "1");
        EXPECT_EQ(readSecretNow(*platform_.secrets).value, kPassword);
    }

    // Linux keeps 15 characters of a process name, so the 16 of "ovpn-test-server" show up without
    // the last one. SetUp started two.
    bool serversRun() const { return processesNamed("ovpn-test-serve").size() == 2; }

    // Members are destroyed in reverse order, so app_ goes before the window and platform it was
    // connected to, and server_ stops its processes before the folder they run from goes.
    TempFolder serverFolder_;
    std::unique_ptr<OpenVpnTestServer> server_;
    TestPlatform platform_;
    platform::QtMainInterface window_;
    std::unique_ptr<AppDelegate> app_;
};

struct PortCase {
    int segment;
    const char* port;
    const char* subnetPrefix;
};

// GoogleTest finds this by name and argument type and prints the port for a failed case instead of
// the struct's bytes.
void PrintTo(const PortCase& c, std::ostream* out)
{
    *out << c.port;
}

class TunnelOnPort : public TunnelEndToEnd, public ::testing::WithParamInterface<PortCase> {};

TEST_P(TunnelOnPort, ConnectsThenAPressEndsOpenVpnAndTheWindowReturnsToReady)
{
    connectAndExpectTunnel(GetParam().segment, GetParam().subnetPrefix);
    EXPECT_EQ(app_->selectedPort(), GetParam().port);
    ASSERT_TRUE(fs::exists(app_->credentialsPath()));

    app_->toggleConnect(nullptr);
    // The kill command returns only once OpenVPN has ended; the server,
    // under another name, is left alone.
    EXPECT_TRUE(processesNamed("openvpn").empty());
    EXPECT_TRUE(serversRun());
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Idle; }, kConnectTimeout));
    EXPECT_EQ(app_->toggleConnect()->title(), "Connect");
    EXPECT_EQ(app_->statusLabel()->stringValue(), "Ready");
    EXPECT_FALSE(fs::exists(app_->credentialsPath()));
}

// Segment 0 goes with SetUp's start(1194, 8), whose clients get 10.8.0.x, and segment 1 with
// start(5000, 9) and 10.9.0.x. The port also serves as the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Ports, TunnelOnPort,
                         ::testing::Values(PortCase{0, "1194", "10.8.0."}, PortCase{1, "5000", "10.9.0."}),
                         [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.port); });

TEST_F(TunnelEndToEnd, WrongPasswordEndsTheRunAndReturnsToReady)
{
    fill("wrong", 0);
    app_->toggleConnect(nullptr);
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Idle; }, kConnectTimeout));
    EXPECT_EQ(app_->statusLabel()->stringValue(), "Ready");
    EXPECT_EQ(app_->toggleConnect()->title(), "Connect");
    // Reaching Idle does not tell a refused account from another ending; this text in the log
    // does.
    EXPECT_NE(app_->logUi()->string().find("AUTH_FAILED"), std::string::npos) << app_->logUi()->string();
    EXPECT_EQ(platform_.settings->read("hasconnected"), std::nullopt);
    EXPECT_FALSE(fs::exists(app_->credentialsPath()));
    EXPECT_TRUE(processesNamed("openvpn").empty());
}

TEST_F(TunnelEndToEnd, QuittingWhileConnectedLeavesNoOpenVpnRunning)
{
    connectAndExpectTunnel(0, "10.8.0.");
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    std::unique_ptr<QObject> lifeCycle = platform::connectLifeCycle(*application, *app_);
    window_.windowWidget()->show();
    // Timers fire only once exec() runs its loop, so the close comes while there is a loop to end.
    // If it does not end it, the next timer makes exec() return 1.
    QTimer::singleShot(50, window_.windowWidget(), [this] { window_.windowWidget()->close(); });
    QTimer::singleShot(30000, application, [] { QCoreApplication::exit(1); });  // never hang the suite
    EXPECT_EQ(QApplication::exec(), 0);
    lifeCycle.reset();
    // This setting belongs to the whole application and outlasts the test; with false, closing a
    // later test's last window does not quit the application.
    QApplication::setQuitOnLastWindowClosed(false);

    EXPECT_TRUE(processesNamed("openvpn").empty());
    EXPECT_FALSE(fs::exists(app_->credentialsPath()));
    EXPECT_TRUE(serversRun());
}

}  // namespace
}  // namespace tunnelry::test
