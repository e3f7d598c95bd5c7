// The leak guard while OpenVPN restores a connection, as the companion
// hands on OpenVPN's relayed states: the guard's commands, through a
// recording stand-in for tunnelry-guard, for a split tunnel and for one
// that carries the default route.
#include <QPushButton>

#include <gtest/gtest.h>

#include "DesktopFixture.h"
#include "desktop/LeakGuard.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::test {
namespace {

using namespace std::chrono_literals;

struct RestoreCase {
    const char* name;
    bool defaultRoute;  // the tunnel carries both halves of the default route
    std::vector<std::string> atConnected;  // the guard's commands once the routes were judged
    std::vector<std::string> restoring;    // then, once OpenVPN restores the connection
    std::vector<std::string> upAgain;      // then, once it is up again and the routes were judged
};

void PrintTo(const RestoreCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr const char* kOn = "tunnelry-guard on 1194 vpn-desktop.example.test";
constexpr const char* kOff = "tunnelry-guard off";

class LeakGuardRestore : public DesktopTest, public testing::WithParamInterface<RestoreCase> {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        startCompanion();
        guard_ = std::make_unique<desktop::LeakGuard>(
            *app, dynamic_cast<platform::QtButton&>(*window->controls().toggleConnect).button(),
            platform.recordingStub("tunnelry-guard").string(), QString::fromStdString((platform.root() / "Lockdown.ini").string()));
        // As the program wires them.
        companion->stateTold = [guard = guard_.get()] { guard->stateChanged(); };
        companion->restoreTold = [guard = guard_.get()](bool restoring) { guard->openVpnRestoring(restoring); };
        guard_->launched();
    }
    void TearDown() override
    {
        if (companion) {
            companion->stateTold = {};
            companion->restoreTold = {};
        }
        guard_.reset();
        DesktopTest::TearDown();
    }

    std::vector<std::string> guardCalls() const
    {
        std::vector<std::string> calls;
        // As root the guard's keeper is started too; it runs no guard.
        for (const std::string& call : platform.calls())
            if (call.starts_with("tunnelry-guard ") && call != "tunnelry-guard watch")
                calls.push_back(call);
        return calls;
    }

    // Past the judging of the tunnel's routes (three seconds).
    static void judged() { waitUntil([] { return false; }, 3500ms); }

    std::unique_ptr<desktop::LeakGuard> guard_;
};

TEST_P(LeakGuardRestore, WhileOpenVpnRestoresTheGuardIsUpInItsConnectingForm)
{
    const RestoreCase& c = GetParam();
    if (c.defaultRoute) {
        ASSERT_EQ(runCommand({"sh", "-c",
                              "ip link set tun0 up && ip route add 0.0.0.0/1 dev tun0 && ip route add 128.0.0.0/1 dev tun0"})
                      .status,
                  0);
    }
    connectToServer();
    companion->openVpnStateRelayed(helper::OpenVpnState::Connected);
    judged();
    std::vector<std::string> expected{kOff};  // the launch's, after a crash
    expected.insert(expected.end(), c.atConnected.begin(), c.atConnected.end());
    ASSERT_EQ(guardCalls(), expected);

    companion->openVpnStateRelayed(helper::OpenVpnState::Reconnecting);
    companion->openVpnStateRelayed(helper::OpenVpnState::TcpConnect);
    // However long the restore, the routes are not judged meanwhile.
    judged();
    expected.insert(expected.end(), c.restoring.begin(), c.restoring.end());
    EXPECT_EQ(guardCalls(), expected);
    EXPECT_EQ(guard_->guarding(), true);

    companion->openVpnStateRelayed(helper::OpenVpnState::Connected);
    judged();
    expected.insert(expected.end(), c.upAgain.begin(), c.upAgain.end());
    EXPECT_EQ(guardCalls(), expected);
    EXPECT_EQ(app->connectionState(), Connected);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, LeakGuardRestore,
    testing::Values(RestoreCase{"SplitTunnel", false, {kOn, kOff}, {kOn}, {kOff}},
                    RestoreCase{"DefaultRouteOnTheTunnel", true, {kOn}, {}, {}}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunnelry::test
