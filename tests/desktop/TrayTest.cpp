// The tray icon as a panel sees it: registered over the StatusNotifierItem
// protocol on the test's own session bus, its tooltip, icon and menu read
// back over D-Bus at each state, and its menu's connect entry pressing the
// window's button.
#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <regex>

#include <gtest/gtest.h>

#include "DesktopFixture.h"
#include "StatusNotifierWatcher.h"
#include "ui/qt/LinuxApplication.h"

namespace tunnelry::test {
namespace {

class TrayTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        panel_ = std::make_unique<PanelOnBus>();
        ASSERT_TRUE(panel_->registered());
        startCompanion();
        ASSERT_TRUE(waitUntil([this] { return !panel_->items().isEmpty(); })) << "the tray never registered";
        item_ = panel_->items().front().toStdString();
    }
    void TearDown() override
    {
        DesktopTest::TearDown();
        panel_.reset();
    }

    // The reply without its first line, which names the call.
    std::string property(const char* name) const
    {
        const std::string reply = commandOutput({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=" + item_,
                              "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                              "string:org.kde.StatusNotifierItem", std::string("string:") + name});
        return reply.substr(std::min(reply.size(), reply.find('\n') + 1));
    }
    std::string menuPath() const
    {
        std::smatch match;
        const std::string reply = property("Menu");
        return std::regex_search(reply, match, std::regex("object path \"([^\"]+)\"")) ? match[1].str() : "";
    }
    std::string menuLayout() const
    {
        return commandOutput({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=" + item_, menuPath(),
                              "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1", "array:string:"});
    }
    // The id of the menu entry whose label is exactly label; none when the
    // menu shows no such entry.
    std::optional<int> entryId(const std::string& label) const
    {
        const std::string layout = menuLayout();
        for (std::size_t at = layout.find("string \"" + label + "\""); at != std::string::npos;
             at = layout.find("string \"" + label + "\"", at + 1)) {
            const std::size_t id = layout.rfind("int32 ", at);
            if (id == std::string::npos)
                return std::nullopt;
            // An entry that is there but hidden is not shown.
            const std::string entry = layout.substr(id, layout.find("int32 ", at) - id);
            const std::size_t visible = entry.find("string \"visible\"");
            if (visible != std::string::npos && entry.find("boolean false", visible) != std::string::npos)
                continue;
            return std::stoi(layout.substr(id + 6));
        }
        return std::nullopt;
    }
    void clickEntry(const std::string& label)
    {
        const std::optional<int> id = entryId(label);
        ASSERT_TRUE(id) << menuLayout();
        commandOutput({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=" + item_, menuPath(),
                       "com.canonical.dbusmenu.Event", "int32:" + std::to_string(*id), "string:clicked",
                       "variant:int32:0", "uint32:0"});
    }
    bool toolTipSays(const std::string& status) const
    {
        const std::string tip = property("ToolTip");
        return tip.find("Tunnelry: " + status) != std::string::npos && tip.find(kServer) != std::string::npos;
    }

    std::unique_ptr<PanelOnBus> panel_;
    std::string item_;
};

TEST_F(TrayTest, EachStateShowsItsOwnIconTooltipAndMenuAndTheMenuPressesTheButton)
{
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(platform.log.contains("No system tray"));
    app->serverSelect()->setStringValue(kServer);
    fill(kServer, "alice", "secret");
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Ready"); })) << property("ToolTip");
    EXPECT_NE(property("Status").find("\"Active\""), std::string::npos);
    const std::string idleIcon = property("IconPixmap");
    EXPECT_TRUE(entryId("Show Tunnelry"));
    EXPECT_TRUE(entryId("Connect"));
    EXPECT_TRUE(entryId("Quit"));

    // The menu's entry is the button: the press clears the log view and
    // starts the run as a press in the window does.
    app->logUi()->setString("before the press");
    clickEntry("Connect");
    ASSERT_TRUE(waitUntil([this] { return app->connectionState() != Idle; }));
    EXPECT_EQ(app->logUi()->string().find("before the press"), std::string::npos);
    ASSERT_TRUE(waitUntil([this] { return openVpnRuns(); }));
    if (app->connectionState() == Connecting) {
        ASSERT_TRUE(waitUntil([this] { return toolTipSays("Connecting . . ."); })) << property("ToolTip");
        // The button has no title while connecting: no entry to name it.
        EXPECT_FALSE(entryId("Connect"));
    }

    ASSERT_TRUE(waitUntil([this] { return app->connectionState() == Connected; }));
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Connected"); })) << property("ToolTip");
    const std::string connectedIcon = property("IconPixmap");
    EXPECT_NE(connectedIcon, idleIcon);
    EXPECT_TRUE(entryId("Disconnect"));
    EXPECT_FALSE(entryId("Connect"));
    EXPECT_FALSE(entryId("Cancel"));

    clickEntry("Disconnect");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(killCalls().size(), 2u);  // the press from Idle, the press in Connected
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Ready"); })) << property("ToolTip");
    EXPECT_EQ(property("IconPixmap"), idleIcon);
    EXPECT_TRUE(entryId("Connect"));
}

TEST_F(TrayTest, ConnectingHasAnIconOfItsOwn)
{
    const std::string idleIcon = property("IconPixmap");
    // A tunnel that never comes up: the state stays Connecting.
    ASSERT_TRUE(ns_->removeInterface("tun0"));
    fill(kServer, "alice", "secret");
    click();
    ASSERT_EQ(app->connectionState(), Connecting);
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Connecting . . ."); })) << property("ToolTip");
    const std::string connectingIcon = property("IconPixmap");
    EXPECT_NE(connectingIcon, idleIcon);
    ASSERT_TRUE(ns_->addInterface("tun0", "10.8.0.2/24"));
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Connected"); }));
    EXPECT_NE(property("IconPixmap"), connectingIcon);
}

// OpenVPN restoring a connection that was up: the tray says so, the window
// keeps its state and texts; once OpenVPN is up again, so is the tray.
TEST_F(TrayTest, WhileOpenVpnRestoresTheConnectionTheTraySaysReconnecting)
{
    installOpenVpnThatReconnects();
    ASSERT_TRUE(ns_->removeInterface("tun0"));
    fill(kServer, "alice", "secret");
    click();
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Connecting . . ."); })) << property("ToolTip");
    const std::string connectingIcon = property("IconPixmap");
    ASSERT_TRUE(ns_->addInterface("tun0", "10.8.0.2/24"));
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Connected"); })) << property("ToolTip");
    const std::string connectedIcon = property("IconPixmap");

    loseTheConnection();
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Reconnecting"); })) << property("ToolTip");
    const std::string reconnectingIcon = property("IconPixmap");
    EXPECT_NE(reconnectingIcon, connectedIcon);
    EXPECT_NE(reconnectingIcon, connectingIcon);
    EXPECT_EQ(app->connectionState(), Connected);
    EXPECT_EQ(app->statusLabel()->stringValue(), "Connected");
    EXPECT_TRUE(entryId("Disconnect"));

    restoreTheConnection();
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Connected"); })) << property("ToolTip");
    EXPECT_EQ(property("IconPixmap"), connectedIcon);
}

// OpenVPN's states as the helper relays them: the tray follows them as
// they come, with no word of OpenVPN's in the log view; the steps of the
// first connection are not a restore, nor is anything before OpenVPN's
// first CONNECTED.
TEST_F(TrayTest, WithOpenVpnsRelayedStatesTheTraySaysReconnectingWhileTheyTellARestore)
{
    using helper::OpenVpnState;
    fill(kServer, "alice", "secret");
    click();
    for (OpenVpnState state : {OpenVpnState::Resolve, OpenVpnState::TcpConnect, OpenVpnState::Wait, OpenVpnState::Auth,
                               OpenVpnState::GetConfig, OpenVpnState::AssignIp})
        companion->openVpnStateRelayed(state);
    ASSERT_TRUE(waitUntil([this] { return app->connectionState() == Connected; }));
    companion->openVpnStateRelayed(OpenVpnState::AddRoutes);
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(toolTipSays("Connected")) << property("ToolTip");
    companion->openVpnStateRelayed(OpenVpnState::Connected);
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Connected"); })) << property("ToolTip");
    const std::string connectedIcon = property("IconPixmap");

    struct Step {
        OpenVpnState state;
        const char* shown;
    };
    for (const Step step : {Step{OpenVpnState::Reconnecting, "Reconnecting"}, Step{OpenVpnState::TcpConnect, "Reconnecting"},
                            Step{OpenVpnState::Connected, "Connected"}, Step{OpenVpnState::Wait, "Reconnecting"},
                            Step{OpenVpnState::Connected, "Connected"}, Step{OpenVpnState::AddRoutes, "Reconnecting"},
                            Step{OpenVpnState::Exiting, "Reconnecting"}, Step{OpenVpnState::Connected, "Connected"}}) {
        companion->openVpnStateRelayed(step.state);
        ASSERT_TRUE(waitUntil([&] { return toolTipSays(step.shown); })) << helper::stateName(step.state) << property("ToolTip");
        EXPECT_EQ(app->statusLabel()->stringValue(), "Connected");
    }
    EXPECT_EQ(property("IconPixmap"), connectedIcon);
}

// Once the run's OpenVPN is relayed, its output, which reaches the window
// in whole chunks long after it was written, says nothing about restarts.
TEST_F(TrayTest, OnceOpenVpnIsRelayedItsOutputNoLongerTellsRestarts)
{
    installOpenVpnThatReconnects();
    fill(kServer, "alice", "secret");
    click();
    companion->openVpnStateRelayed(helper::OpenVpnState::Connected);
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Connected"); })) << property("ToolTip");
    loseTheConnection();
    ASSERT_TRUE(waitUntil([this] { return app->logUi()->string().find("Restart pause") != std::string::npos; }))
        << app->logUi()->string();
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(toolTipSays("Connected")) << property("ToolTip");
    restoreTheConnection();
    ASSERT_TRUE(waitUntil([this] { return openVpnRuns(); }));
}

TEST_F(TrayTest, CancelWhileConnectingEndsTheRunWithTheKillCommand)
{
    EXPECT_FALSE(entryId("Cancel"));
    // A server that never answers: the tunnel never comes up.
    ASSERT_TRUE(ns_->removeInterface("tun0"));
    fill(kServer, "alice", "secret");
    click();
    ASSERT_TRUE(waitUntil([this] { return openVpnRuns(); }));
    ASSERT_TRUE(waitUntil([this] { return entryId("Cancel").has_value(); })) << menuLayout();
    // A press in the window still only clears the log view.
    click();
    EXPECT_EQ(app->connectionState(), Connecting);

    clickEntry("Cancel");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(openVpnRuns());
    EXPECT_EQ(killCalls().size(), 2u);  // the press from Idle, the Cancel
    EXPECT_EQ(app->toggleConnect()->title(), "Connect");
    EXPECT_EQ(app->statusLabel()->stringValue(), "Ready");
    ASSERT_TRUE(waitUntil([this] { return toolTipSays("Ready"); })) << property("ToolTip");
    EXPECT_FALSE(entryId("Cancel"));
    EXPECT_TRUE(entryId("Connect"));
}

TEST_F(TrayTest, ShowTunnelryBringsTheWindowBack)
{
    window->windowWidget()->hide();
    ASSERT_FALSE(window->windowWidget()->isVisible());
    clickEntry("Show Tunnelry");
    EXPECT_TRUE(waitUntil([this] { return window->windowWidget()->isVisible(); }));
}

TEST_F(TrayTest, QuitEndsTheProgramAsClosingTheWindowDoes)
{
    connectToServer();
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    std::unique_ptr<QObject> lifeCycle = platform::connectLifeCycle(*application, *app);
    window->windowWidget()->show();
    QTimer::singleShot(50, application, [this] { clickEntry("Quit"); });
    QTimer::singleShot(30000, application, [] { QCoreApplication::exit(1); });  // never hang the suite
    EXPECT_EQ(QApplication::exec(), 0);
    lifeCycle.reset();
    QApplication::setQuitOnLastWindowClosed(false);
    // The termination handler ran the kill command: the press's and its own.
    EXPECT_EQ(killCalls().size(), 2u);
    EXPECT_FALSE(openVpnRuns());
}

// Without a panel on the bus.
class NoTrayTest : public DesktopTest {};

TEST_F(NoTrayTest, OneLogLineSaysSoAndTheWindowWorksOn)
{
    startCompanion();
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    connectToServer();
    endOpenVpn();
    std::size_t lines = 0;
    for (const std::string& line : platform.log.lines())
        lines += line.find("No system tray") != std::string::npos;
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(app->statusLabel()->stringValue(), "Ready");
}

}  // namespace
}  // namespace tunnelry::test
