// Notifications as a real notification daemon receives them: dunst on the
// test's own X display and session bus, read back from its history with
// dunstctl.
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <csignal>

#include "DetachedProgram.h"
#include "DesktopFixture.h"

namespace tunnelry::test {
namespace {

// How often a field of dunst's history holds exactly value (its "message"
// field, summary and body in one, is not counted).
std::size_t occurrences(const std::string& history, const std::string& value)
{
    const std::string text = history;
    const std::string part = "\"data\" : \"" + value + "\"";
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class NotificationTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Every notification stays until the test closes them all, and then
        // all of them are in the history, each one on its own, the same
        // text twice as twice.
        const fs::path config = platform.root() / "dunstrc";
        writeFile(config, "[global]\n    notification_limit = 0\n    history_length = 100\n"
                          "    stack_duplicates = false\n"
                          "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n");
        startDetached({"/usr/bin/dunst", "-config", config.string()}, dunst_, false);
        endWithThisProcess({dunst_});
        ASSERT_TRUE(waitUntil([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications");
        })) << "dunst did not start";
        startCompanion();
    }

    // What dunst has shown, once it has closed everything it shows.
    std::string history()
    {
        // Sent notifications reach dunst in their order; give the last one
        // time to arrive.
        waitUntil([] { return false; }, std::chrono::milliseconds(500));
        commandOutput({"/usr/bin/dunstctl", "close-all"});
        waitUntil([] { return false; }, std::chrono::milliseconds(200));
        return commandOutput({"/usr/bin/dunstctl", "history"});
    }

    void TearDown() override
    {
        DesktopTest::TearDown();
        if (dunst_ > 0)
            ::kill(dunst_, SIGTERM);
    }

    pid_t dunst_ = -1;
};

TEST_F(NotificationTest, ConnectedOnceWhateverThePollsAndEndedWhenOpenVpnEndsByItself)
{
    connectToServer();
    // Three more polls that find the tunnel up again.
    waitUntil([] { return false; }, std::chrono::milliseconds(3300));
    EXPECT_EQ(app->connectionState(), Connected);
    endOpenVpn();  // the stand-in ends on its own, as OpenVPN does when the server goes

    const std::string shown = history();
    EXPECT_EQ(occurrences(shown, "Tunnelry: connected"), 1u) << shown;
    EXPECT_EQ(occurrences(shown, "Tunnelry: connection ended"), 1u) << shown;
    EXPECT_EQ(occurrences(shown, std::string("The VPN tunnel to ") + kServer + " is up."), 1u) << shown;
    EXPECT_EQ(occurrences(shown, std::string("The VPN connection to ") + kServer + " has ended."), 1u) << shown;
    EXPECT_EQ(occurrences(shown, "Tunnelry"), 2u) << shown;  // the sending application, twice
}

// One notice of the loss, one of the connection: however often OpenVPN tried.
void expectOneLossToldAndConnectedOnce(const std::string& shown, const std::string& server)
{
    EXPECT_EQ(occurrences(shown, "Tunnelry: reconnecting"), 1u) << shown;
    EXPECT_EQ(occurrences(shown, "The VPN connection to " + server + " was lost and is being restored."), 1u) << shown;
    EXPECT_EQ(occurrences(shown, "Tunnelry: connected"), 1u) << shown;
}

TEST_F(NotificationTest, ALostConnectionIsToldOnceHoweverOftenOpenVpnTriesAgain)
{
    installOpenVpnThatReconnects();
    connectToServer();
    loseTheConnection();
    ASSERT_TRUE(waitUntil([this] { return app->logUi()->string().find("connection-reset") != std::string::npos; }))
        << app->logUi()->string();
    restoreTheConnection();
    ASSERT_TRUE(waitUntil([this] { return openVpnRuns(); }));
    const std::string shown = history();
    expectOneLossToldAndConnectedOnce(shown, kServer);
    EXPECT_EQ(occurrences(shown, "Tunnelry: connection ended"), 0u) << shown;
}

TEST_F(NotificationTest, ALostConnectionThatTheRelayTellsIsToldOnceHoweverOftenOpenVpnTriesAgain)
{
    using helper::OpenVpnState;
    connectToServer();
    companion->openVpnStateRelayed(OpenVpnState::Connected);
    for (OpenVpnState state : {OpenVpnState::Reconnecting, OpenVpnState::Resolve, OpenVpnState::TcpConnect,
                               OpenVpnState::Reconnecting, OpenVpnState::Wait, OpenVpnState::TcpConnect,
                               OpenVpnState::Auth, OpenVpnState::GetConfig, OpenVpnState::AssignIp,
                               OpenVpnState::AddRoutes, OpenVpnState::Connected}) {
        companion->openVpnStateRelayed(state);
        // As OpenVPN tells them: each in a turn of the event loop of its own.
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    expectOneLossToldAndConnectedOnce(history(), kServer);
}

TEST_F(NotificationTest, APressThatEndsTheConnectionSendsNoEndNotice)
{
    connectToServer();
    click();
    ASSERT_TRUE(waitUntilIdle());
    const std::string shown = history();
    EXPECT_EQ(occurrences(shown, "Tunnelry: connected"), 1u) << shown;
    EXPECT_EQ(occurrences(shown, "Tunnelry: connection ended"), 0u) << shown;
}

TEST_F(NotificationTest, ARunThatNeverCameUpSaysCouldNotConnectNeverConnectionEnded)
{
    // As OpenVPN giving up with nothing that names a cause: it ends before
    // any poll found the tunnel.
    ASSERT_TRUE(ns_->removeInterface("tun0"));
    fill(kServer, "alice", "refused");
    click();
    ASSERT_TRUE(waitUntil([this] { return openVpnRuns(); }));
    endOpenVpn();
    const std::string shown = history();
    EXPECT_EQ(occurrences(shown, "Tunnelry: connected"), 0u) << shown;
    EXPECT_EQ(occurrences(shown, "Tunnelry: connection ended"), 0u) << shown;
    EXPECT_EQ(occurrences(shown, "Could not connect"), 1u) << shown;
    EXPECT_EQ(occurrences(shown, std::string("The VPN connection to ") + kServer + " did not come up."), 1u) << shown;
}

TEST_F(NotificationTest, ARejectedAccountIsToldWithItsCauseOnce)
{
    // OpenVPN 2.6's last lines when the server refuses the account, then
    // its end, as a run of the real client gives them.
    writeScript(platform.folders->resources / "openvpn",
                "echo '2027-01-02 19:42:01 [srv] Peer Connection Initiated with [AF_INET]127.0.0.1:1194'\n"
                "echo '2027-01-02 19:42:01 AUTH: Received control message: AUTH_FAILED'\n"
                "echo '2027-01-02 19:42:01 SIGTERM[soft,auth-failure] received, process exiting'\n",
                0700);
    fill(kServer, "alice", "wrong");
    click();
    ASSERT_TRUE(waitUntilIdle());
    const std::string shown = history();
    EXPECT_EQ(occurrences(shown, "Could not connect: the user name or password was rejected"), 1u) << shown;
    EXPECT_EQ(occurrences(shown, "Tunnelry: connection ended"), 0u) << shown;
    EXPECT_EQ(occurrences(shown, "Tunnelry"), 1u) << shown;
}

TEST_F(NotificationTest, AnUnreachableProviderIsToldOnceWithLibcurlsReason)
{
    // The tests' service address, where nobody answers: the server list and
    // the driver package both fail for the same reason.
    app->setupKexts();
    const std::string shown = history();
    EXPECT_EQ(occurrences(shown, "The provider could not be reached"), 1u) << shown;
    EXPECT_NE(shown.find("127.0.0.1 port 9"), std::string::npos) << shown;
}

// No notification service on the bus at all.
class NoNotificationServiceTest : public DesktopTest {};

TEST_F(NoNotificationServiceTest, ConnectAndDropGoOnAsBefore)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"));
    startCompanion();
    connectToServer();
    EXPECT_EQ(app->statusLabel()->stringValue(), "Connected");
    endOpenVpn();
    EXPECT_EQ(app->statusLabel()->stringValue(), "Ready");
    EXPECT_EQ(app->toggleConnect()->title(), "Connect");
}

}  // namespace
}  // namespace tunnelry::test
