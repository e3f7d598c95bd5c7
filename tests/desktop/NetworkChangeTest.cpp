// The watch on the default routes, on the real kernel's netlink in a network
// namespace of the test's own: links of veth pairs and a tun0, changed the
// way a network coming and going changes them, while a connection runs
// (an OpenVPN stand-in) or before it. It asks for a soft restart only when
// the way out, once settled, is another one than the tunnel was set up over.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NetworkNamespace.h"
#include "TunnelFixture.h"
#include "desktop/NetworkChange.h"

namespace tunnelry::test {
namespace {

using namespace std::chrono_literals;

// Longer than the watch's settling of a second.
constexpr auto kSettled = 1600ms;

// The links as a connected machine has them: nA with its IPv4 and IPv6
// default routes (behind a router known by its link-local address, as
// router advertisements give it), a second link nB without one, and the
// tunnel's device with OpenVPN's def1 pair.
const std::vector<std::string> kNetwork = {
    "ip link set lo up",
    "ip link add nA type veth peer name nAp && ip link add nB type veth peer name nBp",
    "ip link set nAp up && ip link set nBp up && ip link set nA up && ip link set nB up",
    "ip addr add 192.0.2.2/24 dev nA && ip -6 addr add 2001:db8:1::2/64 dev nA nodad",
    "ip addr add 198.51.100.2/24 dev nB",
    "ip route add default via 192.0.2.1 && ip -6 route add default via fe80::1 dev nA",
    "ip tuntap add dev tun0 mode tun && ip addr add 10.8.0.2/24 dev tun0 && ip link set tun0 up",
    "ip route add 0.0.0.0/1 dev tun0 && ip route add 128.0.0.0/1 dev tun0",
};

struct RouteCase {
    const char* name;
    std::vector<std::string> whileIdle;  // steps before the press, each settled
    std::vector<std::string> whileConnected;
    int restarts;
};

void PrintTo(const RouteCase& c, std::ostream* out)
{
    *out << c.name;
}

class NetworkChangeTest : public TunnelTest, public ::testing::WithParamInterface<RouteCase> {
protected:
    void SetUp() override
    {
        if (!NetworkNamespace::isRoot())
            GTEST_SKIP() << "needs root: a network namespace of the test's own with veth links and a tun0";
        namespace_ = std::make_unique<NetworkNamespace>();
        ASSERT_TRUE(namespace_->entered()) << namespace_->error();
        TunnelTest::SetUp();
        for (const std::string& step : kNetwork)
            ASSERT_TRUE(runStep(step)) << step;
        installOpenVpn(OpenVpnStub::KeepsRunning);
        launch();
        fill("vpn.example.test", "alice", "secret");
        softRestart_ = platform.recordingStub("soft-killall").string();
    }

    void TearDown() override
    {
        if (!namespace_)
            return;
        watch_.reset();
        TunnelTest::TearDown();
        namespace_.reset();
    }

    bool runStep(const std::string& step)
    {
        const CommandResult result = runCommand({"/bin/sh", "-c", step});
        if (result.status != 0)
            ADD_FAILURE() << step << ": " << result.errors;
        return result.status == 0;
    }

    // Each step, then the watch's settling.
    void take(const std::vector<std::string>& steps)
    {
        for (const std::string& step : steps) {
            runStep(step);
            waitUntil([] { return false; }, kSettled);
        }
    }

    std::vector<std::string> softRestartsAskedFor() const
    {
        std::vector<std::string> asked;
        for (const std::string& call : platform.calls())
            if (call.rfind("soft-killall", 0) == 0)
                asked.push_back(call);
        return asked;
    }

    std::unique_ptr<NetworkNamespace> namespace_;
    std::unique_ptr<desktop::NetworkChange> watch_;
    std::string softRestart_;
};

TEST_P(NetworkChangeTest, AsksForASoftRestartOnlyWhenTheWayOutIsAnotherOne)
{
    const RouteCase& c = GetParam();
    watch_ = std::make_unique<desktop::NetworkChange>(*app, softRestart_);
    take(c.whileIdle);
    EXPECT_EQ(watch_->restarts(), 0) << "while idle";
    press();
    ASSERT_NE(app->connectionState(), Idle);
    take(c.whileConnected);
    EXPECT_EQ(watch_->restarts(), c.restarts);
    EXPECT_EQ(softRestartsAskedFor(), std::vector<std::string>(c.restarts, "soft-killall -USR1 openvpn"));
    EXPECT_NE(app->connectionState(), Idle);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, NetworkChangeTest,
    ::testing::Values(
        RouteCase{"RemovedOnly", {}, {"ip route del default && ip -6 route del default"}, 0},
        RouteCase{"RemovedThenTheSameBack",
                  {},
                  {"ip route del default && ip -6 route del default",
                   "ip route add default via 192.0.2.1 && ip -6 route add default via fe80::1 dev nA"},
                  0},
        // As a network brings a link back: the IPv6 address, which the
        // kernel drops with the link, and the default routes again.
        RouteCase{"TheLinkDownAndUpWithTheSameRoutes",
                  {},
                  {"ip link set nA down",
                   "ip link set nA up && ip -6 addr replace 2001:db8:1::2/64 dev nA nodad && "
                   "ip route replace default via 192.0.2.1 && ip -6 route replace default via fe80::1 dev nA"},
                  0},
        RouteCase{"ALesserDefaultRouteBeside", {}, {"ip route add default via 192.0.2.254 metric 50"}, 0},
        RouteCase{"ADefaultRouteOnTheTunnel", {}, {"ip route add default dev tun0 metric 5"}, 0},
        // redirect-gateway without def1: OpenVPN puts the default route on
        // the tunnel, and the link's own back when it ends.
        RouteCase{"TheDefaultRouteMovedOntoTheTunnelAndBack",
                  {},
                  {"ip route del default via 192.0.2.1 && ip route add default dev tun0",
                   "ip route del default dev tun0 && ip route add default via 192.0.2.1"},
                  0},
        RouteCase{"ANewGateway", {}, {"ip route replace default via 192.0.2.254"}, 1},
        RouteCase{"ANewDevice", {}, {"ip route del default && ip route add default via 198.51.100.1 dev nB"}, 1},
        RouteCase{"ANewAddressBehindTheSameGateway",
                  {},
                  {"ip link set nA down && ip -4 addr flush dev nA && ip addr add 192.0.2.77/24 dev nA",
                   "ip link set nA up && ip -6 addr replace 2001:db8:1::2/64 dev nA nodad && "
                   "ip route replace default via 192.0.2.1 && ip -6 route replace default via fe80::1 dev nA"},
                  1},
        RouteCase{"ANewIpv6RouterOnTheSameLink", {}, {"ip -6 route replace default via fe80::2 dev nA"}, 1},
        RouteCase{"AnotherIpv6NetworkBehindARouterOfTheSameAddress",
                  {},
                  {"ip -6 route del default && ip -6 addr del 2001:db8:1::2/64 dev nA && "
                   "ip -6 addr add 2001:db8:2::2/64 dev nA nodad && ip -6 route add default via fe80::1 dev nA"},
                  1},
        RouteCase{"TwoChangesInOneSettlingAskOnce",
                  {},
                  {"ip route replace default via 192.0.2.254 && ip route replace default via 192.0.2.253"},
                  1},
        // More messages than the watch's socket holds while the program is
        // busy: the one of the new gateway is among those lost.
        RouteCase{"ANewGatewayLostInAFloodOfOtherRoutes",
                  {},
                  {"for i in $(seq 1 20); do for j in $(seq 1 250); do echo \"route add 10.200.$i.$j/32 dev nA\"; "
                   "done; done | ip -batch - && ip route replace default via 192.0.2.254"},
                  1},
        // What changed before the press is what the tunnel is set up over.
        RouteCase{"ANewGatewayBeforeThePressThenTheSameAgain",
                  {"ip route replace default via 192.0.2.254"},
                  {"ip route del default", "ip route add default via 192.0.2.254"},
                  0}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunnelry::test
