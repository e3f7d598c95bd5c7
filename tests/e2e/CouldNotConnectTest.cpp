// End to end: runs of the real OpenVPN client that never bring the tunnel
// up, and what the tray then says, from OpenVPN's own words as they pass
// the runner; and the tray's Cancel against a server that never answers.
// Inside a network, PID and mount namespace of the test's own.
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <cstring>
#include <regex>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include "E2eNamespace.h"
#include "OpenVpnTestServer.h"
#include "ProgramRun.h"
#include "ProviderClientConfig.h"
#include "TestSupport.h"
#include "app/MainInterfaceConnections.h"
#include "desktop/DesktopCompanion.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::test {
namespace {

constexpr const char* kUsername = "alice";
constexpr const char* kPassword = "s3cret pass";
constexpr auto kRunTimeout = std::chrono::seconds(30);

enum class Fault { WrongPassword, MissingCa, NoTunDevice };

// One way for the run to fail. The name ends up in the test's own name, and told is looked for
// anywhere in the tool tip, so it may be just a part of the text.
struct FaultCase {
    const char* name;
    Fault fault;
    const char* told;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

// Runs the server, the main interface and the tray companion for one test. SetUp stops short of
// connecting, so a test can still spoil something before it calls press.
class CouldNotConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        TUNNELRY_NEEDS_ROOT_IN_OWN_NAMESPACE(
            "runs OpenVPN client and server in a network and PID namespace of its own");
        // Port 1194 only: nothing listens on 5000, the second segment.
        server_ = std::make_unique<OpenVpnTestServer>(serverFolder_.path().string(), kUsername, kPassword);
        ASSERT_TRUE(server_->start(1194, 8)) << server_->logText(1194);
        shipped_ = readFile(TUNNELRY_BUILD_RESOURCES "/client.conf");
        // Has to come before platform_ is handed to connectMainInterface, because it sets the
        // platform's interface list too.
        const Config config = providerRunConfig(platform_, providerClientConfig(shipped_, *server_));
        app_ = connectMainInterface(window_, config, platform_.platform());
        // A cast to a reference throws std::bad_cast if the control is of another type, so there
        // is no null to check for.
        auto& button = dynamic_cast<platform::QtButton&>(*window_.controls().toggleConnect);
        companion_ = std::make_unique<desktop::DesktopCompanion>(*app_, window_.windowWidget(), button.button(),
                                                                 platform_.log, std::string());
        companion_->watchRequests(*platform_.urlLoader);
        app_->applicationWillFinishLaunching();
        app_->applicationDidFinishLaunching();
        companion_->launched();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped or failed, and app_ is then still
        // null. The companion was built on *app_ and goes first; the run is ended while app_ still
        // exists.
        if (app_) {
            companion_.reset();
            endRunOf(*app_, kRunTimeout);
            app_.reset();
        }
        if (devNetHidden_)
            ::umount("/dev/net");
    }

    // Goes through the same fields and action as a person would. Segment 0 is port 1194, where the
    // server listens; segment 1 is port 5000, where nothing does.
    void press(const std::string& password, int segment)
    {
        app_->serverSelect()->setStringValue("127.0.0.1");
        app_->usernameUi()->setStringValue(kUsername);
        app_->passwordUi()->setStringValue(password);
        app_->portUi()->setSelectedSegment(segment);
        app_->toggleConnect(nullptr);
    }

    std::string toolTip() const { return companion_->trayIcon()->toolTip().toStdString(); }

    QAction* menuEntry(const QString& label) const
    {
        for (QAction* action : companion_->trayIcon()->contextMenu()->actions())
            if (action->text() == label)
                return action;
        return nullptr;
    }

    // The tun device's node gone, as on a machine without the module: a
    // mount of this namespace's own, which the machine never sees.
    bool hideTunDevice()
    {
        // The empty tmpfs covers the node without deleting it, so the umount in TearDown brings it
        // back. On failure errno is left for the caller's message.
        devNetHidden_ = ::mount("none", "/dev/net", "tmpfs", 0, nullptr) == 0;
        return devNetHidden_;
    }

    // Members are destroyed in reverse order: the companion before the program, the program before
    // its window and platform, and the server before its folder.
    TempFolder serverFolder_;
    std::unique_ptr<OpenVpnTestServer> server_;
    std::string shipped_;
    TestPlatform platform_;
    platform::QtMainInterface window_;
    std::unique_ptr<AppDelegate> app_;
    std::unique_ptr<desktop::DesktopCompanion> companion_;
    bool devNetHidden_ = false;
};

class RunThatEndsByItself : public CouldNotConnect, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RunThatEndsByItself, TheTrayTellsTheCauseThatOpenVpnReported)
{
    switch (GetParam().fault) {
    case Fault::WrongPassword:
        break;
    case Fault::MissingCa:
        // Swaps the whole ca line, and that line only, for a path where no file exists. The edit
        // has to be in the view before press starts the run.
        app_->configUi()->setString(std::regex_replace(shipped_, std::regex("\nca [^\n]*\n"),
                                                       "\nca " + (serverFolder_.path() / "no-such-ca.pem").string() +
                                                           "\n"));
        break;
    case Fault::NoTunDevice:
        ASSERT_TRUE(hideTunDevice()) << std::strerror(errno);
        break;
    }
    // The other faults get the right password, so that the fault under test is the only thing
    // wrong.
    press(GetParam().fault == Fault::WrongPassword ? "wrong" : kPassword, 0);
    // The state has already left Idle when press returns, as the test below asserts, so Idle here
    // means that the run has ended.
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Idle; }, kRunTimeout)) << toolTip();
    EXPECT_EQ(app_->statusLabel()->stringValue(), "Ready");
    ASSERT_TRUE(waitUntil([this] { return toolTip().find(GetParam().told) != std::string::npos; }))
        << toolTip() << "\n" << app_->logUi()->string();
    // The tunnel was never up, so the cause must not give way to the message for a connection that
    // ended.
    EXPECT_EQ(toolTip().find("connection ended"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RunThatEndsByItself,
    ::testing::Values(FaultCase{"WrongPassword", Fault::WrongPassword,
                                "Could not connect: the user name or password was rejected"},
                      FaultCase{"MissingCa", Fault::MissingCa, "Could not connect: the provider's CA is missing"},
                      FaultCase{"NoTunDevice", Fault::NoTunDevice, "Could not connect: no tun device"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(CouldNotConnect, AServerThatNeverAnswersIsToldAndTheTraysCancelEndsTheRun)
{
    EXPECT_FALSE(menuEntry("Cancel")->isVisible());
    press(kPassword, 1);
    ASSERT_EQ(app_->connectionState(), Connecting);
    // OpenVPN tries again and again; its output reaches the view a chunk
    // at a time.
    ASSERT_TRUE(waitUntil([this] { return toolTip().find("Could not connect: the server did not answer") !=
                                          std::string::npos; },
                          kRunTimeout))
        << toolTip() << "\n" << app_->logUi()->string();
    EXPECT_EQ(app_->connectionState(), Connecting);
    QAction* cancel = menuEntry("Cancel");
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(cancel->isVisible());

    cancel->trigger();
    // The kill command returns once OpenVPN has ended, as quitting's does.
    EXPECT_TRUE(processesNamed("openvpn").empty());
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Idle; }, kRunTimeout));
    EXPECT_EQ(app_->toggleConnect()->title(), "Connect");
    EXPECT_EQ(app_->statusLabel()->stringValue(), "Ready");
    EXPECT_TRUE(waitUntil([cancel] { return !cancel->isVisible(); }));
    // The server runs under a name of its own, so the search for "openvpn" above does not count
    // it. Linux keeps 15 characters of a process name, the length of this one. Cancel must end the
    // client alone.
    EXPECT_EQ(processesNamed("ovpn-test-serve").size(), 1u);
}

}  // namespace
}  // namespace tunnelry::test
