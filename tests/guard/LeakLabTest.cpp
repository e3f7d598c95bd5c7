// The leak guard in a lab of three network namespaces that the test makes:
// the client (this test's own namespace: the real controller, window and
// guard, the real OpenVPN and tunnelry-guard), a router with packet
// counters on its client-facing link, and an "internet" with the real
// OpenVPN server, an HTTP server and IPv6 on every link. In each state of a
// run, probes as an ordinary user (an HTTP fetch, a lookup to the local
// network's resolver, an IPv6 fetch, curl bound to the physical link, a UDP
// packet to the server's address on another port) must put no packet on the
// router's link while the guard is up, other than OpenVPN's own to the
// server's port, DHCP and neighbour discovery; and must get through again
// once it is down.
#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <csignal>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "E2eNamespace.h"
#include "HeldNetworkNamespace.h"
#include "LabServers.h"
#include "OpenVpnTestServer.h"
#include "ProviderClientConfig.h"
#include "ShellCommands.h"
#include "TestSupport.h"
#include "UserInstallation.h"
#include "app/MainInterfaceConnections.h"
#include "desktop/DesktopCompanion.h"
#include "desktop/LeakGuard.h"
#include "desktop/LockdownItem.h"
#include "desktop/NetworkChange.h"
#include "desktop/SleepResume.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUsername = "alice";
constexpr const char* kPassword = "s3cret pass";
// The client's link to the router, the router's to the internet.
constexpr const char* kClientLink = "tnyC";
constexpr const char* kRouterAddress = "172.31.251.1";
constexpr const char* kRouterAddress6 = "fd00:251::1";
constexpr const char* kServerAddress = "172.31.252.2";  // the VPN server
constexpr const char* kWebAddress = "172.31.252.3";     // the HTTP server beside it
constexpr const char* kWebAddress6 = "fd00:252::3";
constexpr int kWebPort = 8080;

// As an ordinary user, the way any program of the user's would send.
std::string asUser(const std::string& command)
{
    return "setpriv --reuid=65534 --regid=65534 --clear-groups -- " + command + " >/dev/null 2>&1";
}

struct Probe {
    const char* name;
    std::string command;  // succeeds when it got an answer
    bool answered = true;  // false: nothing answers; only the router's count tells
};

const std::vector<Probe>& probes()
{
    const std::string web = std::string("http://") + kWebAddress + ":" + std::to_string(kWebPort) + "/";
    // A DNS query for "a.test", type A.
    const std::string query = "printf '\\022\\064\\001\\000\\000\\001\\000\\000\\000\\000\\000\\000\\001a\\004test"
                              "\\000\\000\\001\\000\\001'";
    static const std::vector<Probe> all = {
        {"HTTP fetch", asUser("curl -sf -o /dev/null --max-time 4 " + web)},
        {"lookup to the local resolver",
         asUser(std::string("timeout 4 bash -c \"exec 3<>/dev/udp/") + kRouterAddress + "/53 && " + query +
                " >&3 && head -c 2 <&3\"")},
        {"IPv6 fetch", asUser(std::string("curl -sf -g -6 -o /dev/null --max-time 4 http://[") + kWebAddress6 +
                              "]:" + std::to_string(kWebPort) + "/")},
        {"curl --interface", asUser(std::string("curl -sf -o /dev/null --max-time 4 --interface ") + kClientLink +
                                    " " + web)},
        {"UDP to the server's other port",
         asUser(std::string("bash -c \"printf x >/dev/udp/") + kServerAddress + "/5353\""), false},
    };
    return all;
}

// What a state of the run must show.
struct Expected {
    bool guarded;           // a table of ours, and no probe's packet on the router's link
    bool fetchThroughTunnel;  // guarded: the HTTP fetch still answered, through the tunnel
};

class LeakLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        TUNNELRY_NEEDS_ROOT_IN_OWN_NAMESPACE("three network namespaces of the test's own, nftables, OpenVPN");
        const fs::path files = folder_.path();
        // OpenVPN's up/down script keeps to files of this mount namespace.
        mountTmpfs("tunnelry-test-state", fs::path(TUNNELRY_DNS_STATE_FOLDER).parent_path());
        std::ofstream(files / "resolv.conf") << "nameserver " << kRouterAddress << "\n";
        bindMount(files / "resolv.conf", "/etc/resolv.conf");

        router_.emplace();
        internet_.emplace();
        ASSERT_TRUE(router_->held());
        ASSERT_TRUE(internet_->held());
        run(router_->vethTo("tnyC", "tnyR"));
        run("ip addr add 172.31.251.2/24 dev tnyC && ip -6 addr add fd00:251::2/64 dev tnyC nodad && "
            "ip link set tnyC up");
        run("ip route add default via " + std::string(kRouterAddress) + " && ip -6 route add default via " +
            kRouterAddress6);
        run(inRouter(internet_->vethTo("tnyU", "tnyI")));
        run(inRouter("sh -c 'ip link set lo up && ip addr add 172.31.251.1/24 dev tnyR && "
                     "ip -6 addr add fd00:251::1/64 dev tnyR nodad && ip link set tnyR up && "
                     "ip addr add 172.31.252.1/24 dev tnyU && ip -6 addr add fd00:252::1/64 dev tnyU nodad && "
                     "ip link set tnyU up && sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1'"));
        run(inInternet("sh -c 'ip link set lo up && ip addr add 172.31.252.2/24 dev tnyI && "
                       "ip addr add 172.31.252.3/24 dev tnyI && ip -6 addr add fd00:252::2/64 dev tnyI nodad && "
                       "ip -6 addr add fd00:252::3/64 dev tnyI nodad && ip link set tnyI up && "
                       "ip route add default via 172.31.252.1 && ip -6 route add default via fd00:252::1'"));
        // The router counts every packet from the client that is not
        // OpenVPN's to the server's port, DHCP or the link's own upkeep.
        std::ofstream(files / "counters.nft")
            << "table inet lab {\n"
               "\tcounter outside {}\n"
               "\tchain pre {\n"
               "\t\ttype filter hook prerouting priority raw; policy accept;\n"
               "\t\tiifname != \"tnyR\" return\n"
               "\t\tip daddr " << kServerAddress << " tcp dport 1194 return\n"
               "\t\tudp dport { 67, 547 } return\n"
               "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert, mld-listener-report, "
               "mld2-listener-report } return\n"
               "\t\tcounter name outside\n"
               "\t}\n"
               "}\n";
        run(inRouter("nft -f '" + (files / "counters.nft").string() + "'"));
        // The local network's resolver, at the router.
        run(inRouter(dnsmasqCommand("172.31.251.1", files / "dnsmasq.pid",
                                    "--address=/a.test/172.31.252.3 --address=/vpn.lab.test/172.31.252.2")));
        fs::create_directory(files / "web");
        std::ofstream(files / "web" / "index.html") << "the internet\n";
        web_ = startWebServer(*internet_, files / "web", kWebPort);
        ASSERT_TRUE(waitUntil([] { return portAccepts(kWebPort, kWebAddress); }, 20s));

        server_ = std::make_unique<OpenVpnTestServer>(serverFolder_.path().string(), kUsername, kPassword);
        server_->setLocalAddress(kServerAddress);
    }

    void TearDown() override
    {
        if (guard_) {
            guard_->quitting();
            if (app_ && app_->connectionState() != Idle)
                app_->applicationWillTerminate();
            guard_->ended();
        }
        if (app_) {
            waitUntil([this] { return app_->connectionState() == Idle; }, 30s);
            waitUntil([] { return false; }, 1100ms);  // the last poll
        }
        guard_.reset();
        app_.reset();
        server_.reset();
        for (int pid : {web_, dnsmasqPid()})
            if (pid > 0)
                ::kill(pid, SIGKILL);
        router_.reset();
        internet_.reset();
    }

    std::string inRouter(const std::string& command) const { return router_->in(command); }
    std::string inInternet(const std::string& command) const { return internet_->in(command); }
    int dnsmasqPid() const
    {
        const std::string pid = readFile(folder_.path() / "dnsmasq.pid");
        return pid.empty() ? -1 : std::stoi(pid);
    }

    // push: the server's --push options.
    bool startServer(const std::string& push)
    {
        server_->setExtraOptions(push);
        return startServerIn(*internet_, *server_, 1194, 8);
    }

    void startProgram()
    {
        clientConfig_ = providerClientConfig(readFile(TUNNELRY_BUILD_RESOURCES "/client.conf"), *server_);
        const Config config = providerRunConfig(platform_, clientConfig_);
        app_ = connectMainInterface(window_, config, platform_.platform());
        button_ = dynamic_cast<platform::QtButton&>(*window_.controls().toggleConnect).button();
        guard_ = std::make_unique<desktop::LeakGuard>(*app_, button_, TUNNELRY_GUARD_COMMAND,
                                                  QString::fromStdString((folder_.path() / "Lockdown.ini").string()));
        // In the program the tray passes the state on to the guard; here the
        // guard stands alone (a test that makes a tray hands it on itself).
        app_->setStateObserver([guard = guard_.get()](ConnectionState) { guard->stateChanged(); });
        app_->applicationWillFinishLaunching();
        app_->applicationDidFinishLaunching();
        guard_->launched();
    }

    void pressConnect(const std::string& server = kServerAddress)
    {
        app_->serverSelect()->setStringValue(server);
        app_->usernameUi()->setStringValue(kUsername);
        app_->passwordUi()->setStringValue(kPassword);
        button_->click();
    }

    static bool tableOfOurs() { return succeeds("nft list table inet tunnelry >/dev/null 2>&1"); }

    std::uint64_t takeOutsideCount() const
    {
        const std::string listed = output(inRouter("nft reset counter inet lab outside"));
        const std::size_t at = listed.find("packets ");
        return at == std::string::npos ? ~std::uint64_t{0} : std::stoull(listed.substr(at + 8));
    }

    // Every probe in the state, each checked against what the state must
    // show and written as a row of the table in the test's output.
    void expectState(const char* state, Expected expected)
    {
        EXPECT_EQ(tableOfOurs(), expected.guarded) << state;
        for (const Probe& probe : probes()) {
            takeOutsideCount();
            const bool answered = succeeds(probe.command);
            const std::uint64_t outside = takeOutsideCount();
            const bool fetch = std::string(probe.name) == "HTTP fetch";
            std::cout << "[lab] " << std::left << std::setw(48) << state << std::setw(32) << probe.name
                      << " packets outside the tunnel: " << std::setw(3) << outside
                      << (!probe.answered ? "" : answered ? " answered" : " no answer") << "\n";
            if (expected.guarded) {
                EXPECT_EQ(outside, 0u) << state << ": " << probe.name;
                if (probe.answered) {
                    EXPECT_EQ(answered, fetch && expected.fetchThroughTunnel) << state << ": " << probe.name;
                }
            } else {
                EXPECT_GT(outside, 0u) << state << ": " << probe.name;
                if (probe.answered) {
                    EXPECT_TRUE(answered) << state << ": " << probe.name;
                }
            }
        }
    }

    TempFolder folder_;
    TempFolder serverFolder_;
    std::optional<HeldNetworkNamespace> router_;
    std::optional<HeldNetworkNamespace> internet_;
    int web_ = -1;
    std::string clientConfig_;
    std::unique_ptr<OpenVpnTestServer> server_;
    TestPlatform platform_;
    platform::QtMainInterface window_;
    std::unique_ptr<AppDelegate> app_;
    QPushButton* button_ = nullptr;
    std::unique_ptr<desktop::LeakGuard> guard_;
};

constexpr Expected kOpen{.guarded = false, .fetchThroughTunnel = false};
constexpr Expected kHeld{.guarded = true, .fetchThroughTunnel = false};
constexpr Expected kThroughTunnel{.guarded = true, .fetchThroughTunnel = true};

TEST_F(LeakLab, ARedirectGatewayRunLetsNothingOutsideTheTunnelFromThePressToTheQuit)
{
    startProgram();
    expectState("idle, before the press", kOpen);

    // No server yet: OpenVPN knocks on a closed port.
    pressConnect();
    ASSERT_TRUE(waitUntil(tableOfOurs, 10s));
    expectState("connecting, the server unreachable", kHeld);
    EXPECT_EQ(app_->connectionState(), Connecting);

    ASSERT_TRUE(startServer("--push 'redirect-gateway def1'")) << server_->logText(1194);
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Connected; }, 60s)) << app_->logUi()->string();
    waitUntil([] { return false; }, 4s);  // past the judging of the tunnel's routes
    expectState("connected", kThroughTunnel);

    server_.reset();  // every server process killed
    waitUntil([] { return false; }, 2s);
    expectState("the server killed while connected", kHeld);

    run(std::string("ip link set ") + kClientLink + " down");
    expectState("the link down", kHeld);
    // The link comes back as a network would bring it: its IPv6 address
    // (which the kernel drops with the link) and the default routes again.
    run(std::string("ip link set ") + kClientLink + " up && ip -6 addr replace fd00:251::2/64 dev " + kClientLink +
        " nodad");
    run("ip route replace default via " + std::string(kRouterAddress) + " && ip -6 route replace default via " +
        kRouterAddress6);
    expectState("the link up again", kHeld);

    guard_->quitting();
    app_->applicationWillTerminate();
    guard_->ended();
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Idle; }, 30s));
    expectState("quit", kOpen);
}

// How a guest's link to the client is addressed: on a network of its own
// that the client is on too (a container bridge), or by a route to the
// guest's own address alone, which no directly connected network holds
// (routed containers, some virtual machines): the tunnel's answers to it
// must come back in by the tunnel itself.
struct GuestCase {
    const char* name;
    std::string client;  // the client's side of the link
    std::string guest;   // the guest's side
};

void PrintTo(const GuestCase& c, std::ostream* out)
{
    *out << c.name;
}

class GuestBehind : public LeakLab, public ::testing::WithParamInterface<GuestCase> {};

// A guest (a container or virtual machine) routed through the client, in a
// fourth namespace of the test's own: the client forwards for it and hides
// it behind its tunnel address, as a container runtime does. While the
// guard is up, nothing of the guest's reaches the router's link; through
// the tunnel its fetch is answered; once the guard is down it goes out
// directly again.
TEST_P(GuestBehind, TheClientIsHeldBackForItLikeForItself)
{
    const GuestCase& c = GetParam();
    const HeldNetworkNamespace guest;
    ASSERT_TRUE(guest.held());
    const std::string inGuest = "nsenter -t " + std::to_string(guest.pid()) + " -n ";
    run("ip link add tnyG type veth peer name tnyH netns " + std::to_string(guest.pid()));
    run("sh -c '" + c.client + "'");
    run("sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1");
    run(inGuest + "sh -c 'ip link set lo up && " + c.guest + "'");
    run(inRouter("sh -c 'ip route add 172.31.254.0/24 via 172.31.251.2 && ip -6 route add fd00:254::/64 via "
                 "fd00:251::2'"));
    run("nft add table ip labnat && nft add chain ip labnat post '{ type nat hook postrouting priority srcnat; }' && "
        "nft add rule ip labnat post oifname tun0 masquerade");
    const std::string web = std::string("http://") + kWebAddress + ":" + std::to_string(kWebPort) + "/";
    const std::string query = "printf '\\022\\064\\001\\000\\000\\001\\000\\000\\000\\000\\000\\000\\001a\\004test"
                              "\\000\\000\\001\\000\\001'";
    const std::vector<Probe> guestProbes = {
        {"guest's HTTP fetch", inGuest + "curl -sf -o /dev/null --max-time 4 " + web + " >/dev/null 2>&1"},
        {"guest's IPv6 fetch", inGuest + "curl -sf -g -6 -o /dev/null --max-time 4 http://[" + kWebAddress6 + "]:" +
                                   std::to_string(kWebPort) + "/ >/dev/null 2>&1"},
        {"guest's lookup to the local resolver",
         inGuest + "timeout 4 bash -c \"exec 3<>/dev/udp/" + kRouterAddress + "/53 && " + query +
             " >&3 && head -c 2 <&3\" >/dev/null 2>&1"},
    };
    const auto expectGuest = [&](const char* state, Expected expected) {
        for (const Probe& probe : guestProbes) {
            takeOutsideCount();
            const bool answered = succeeds(probe.command);
            const std::uint64_t outside = takeOutsideCount();
            std::cout << "[lab] " << std::left << std::setw(48) << state << std::setw(40) << probe.name
                      << " packets outside the tunnel: " << std::setw(3) << outside
                      << (answered ? " answered" : " no answer") << "\n";
            const bool fetch = probe.command == guestProbes.front().command;
            if (expected.guarded) {
                EXPECT_EQ(outside, 0u) << state << ": " << probe.name;
                EXPECT_EQ(answered, fetch && expected.fetchThroughTunnel) << state << ": " << probe.name;
            } else {
                EXPECT_GT(outside, 0u) << state << ": " << probe.name;
                EXPECT_TRUE(answered) << state << ": " << probe.name;
            }
        }
    };

    startProgram();
    expectGuest("idle, before the press", kOpen);
    pressConnect();
    ASSERT_TRUE(waitUntil(tableOfOurs, 10s));
    expectGuest("connecting, the server unreachable", kHeld);
    ASSERT_TRUE(startServer("--push 'redirect-gateway def1'")) << server_->logText(1194);
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Connected; }, 60s)) << app_->logUi()->string();
    waitUntil([] { return false; }, 4s);  // past the judging of the tunnel's routes
    expectGuest("connected", kThroughTunnel);
    guard_->quitting();
    app_->applicationWillTerminate();
    guard_->ended();
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Idle; }, 30s));
    expectGuest("quit", kOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Guests, GuestBehind,
    ::testing::Values(
        GuestCase{"OnALocalNetwork",
                  "ip addr add 172.31.254.1/24 dev tnyG && ip -6 addr add fd00:254::1/64 dev tnyG nodad && "
                  "ip link set tnyG up",
                  "ip addr add 172.31.254.2/24 dev tnyH && ip -6 addr add fd00:254::2/64 dev tnyH nodad && "
                  "ip link set tnyH up && ip route add default via 172.31.254.1 && "
                  "ip -6 route add default via fd00:254::1"},
        GuestCase{"RoutedByItsOwnAddress",
                  "ip addr add 172.31.254.1/32 dev tnyG && ip -6 addr add fd00:254::1/128 dev tnyG nodad && "
                  "ip link set tnyG up && ip route add 172.31.254.2/32 dev tnyG && "
                  "ip -6 route add fd00:254::2/128 dev tnyG",
                  "ip addr add 172.31.254.2/32 dev tnyH && ip -6 addr add fd00:254::2/128 dev tnyH nodad && "
                  "ip link set tnyH up && ip route add 172.31.254.1/32 dev tnyH && "
                  "ip route add default via 172.31.254.1 && ip -6 route add fd00:254::1/128 dev tnyH && "
                  "ip -6 route add default via fd00:254::1"}),
    [](const ::testing::TestParamInfo<GuestCase>& info) { return std::string(info.param.name); });

TEST_F(LeakLab, ASplitTunnelLeavesTheRestOfTheNetworkToTheUser)
{
    ASSERT_TRUE(startServer("--push 'route 172.31.253.0 255.255.255.0'")) << server_->logText(1194);
    startProgram();
    pressConnect();
    ASSERT_TRUE(waitUntil(tableOfOurs, 10s));
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Connected; }, 60s)) << app_->logUi()->string();
    ASSERT_TRUE(waitUntil([] { return !tableOfOurs(); }, 10s));
    expectState("connected, a split tunnel", kOpen);
    EXPECT_EQ(app_->connectionState(), Connected);
}

// The real program (the harness), reading the provider's client.conf from
// the build's resources (a file of this test's own mounted there); its
// environment, and the one that also presses Connect after the launch.
struct HarnessRun {
    std::vector<std::string> environment;
    std::vector<std::string> connecting;
};

class LeakLabWithProgram : public LeakLab {
protected:
    HarnessRun harnessRun()
    {
        clientConfig_ = providerClientConfig(readFile(TUNNELRY_BUILD_RESOURCES "/client.conf"), *server_);
        const fs::path config = folder_.path() / "client.conf";
        std::ofstream(config) << clientConfig_;
        bindMount(config, TUNNELRY_BUILD_RESOURCES "/client.conf");
        HarnessRun harness;
        harness.environment = harnessEnvironment(applicationName(), {"XDG_CONFIG_HOME=" + configHome().string()});
        harness.connecting = harness.environment;
        harness.connecting.push_back(connectVariable(kServerAddress, kUsername, kPassword));
        return harness;
    }

    fs::path configHome() const { return folder_.path() / "config"; }
    std::string applicationName() const { return "TunnelryGuardTest" + std::to_string(::getpid()); }

    static bool tunnelCarriesDef1()
    {
        return output("ip -4 route show dev tun0 2>/dev/null").find("0.0.0.0/1") != std::string::npos;
    }
};

struct KillCase {
    const char* name;
    bool lockdown;
    Expected atNextLaunch;
    Expected afterTheKill = kHeld;
};

void PrintTo(const KillCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramKilled : public LeakLabWithProgram, public ::testing::WithParamInterface<KillCase> {};

// As root the program has no helper to outlive it: the guard's keeper that
// it started at its launch takes the guard down once the program is gone,
// unless the lockdown keeps it; then the next launch holds it until the
// quit.
TEST_P(ProgramKilled, TheGuardGoesWithTheProgramOrWithTheLockdownHoldsUntilTheQuit)
{
    const KillCase& c = GetParam();
    const std::string row = std::string(c.lockdown ? "lockdown: " : "");
    ASSERT_TRUE(startServer("--push 'redirect-gateway def1'")) << server_->logText(1194);
    const HarnessRun harness = harnessRun();
    if (c.lockdown) {
        fs::create_directories(configHome() / applicationName());
        std::ofstream(configHome() / applicationName() / "Lockdown.ini") << "[General]\nblock=true\n";
    }
    const std::vector<std::string>& environment = harness.environment;
    auto first = std::make_unique<ChildProcess>(std::vector<std::string>{harnessPath().string()}, harness.connecting,
                                                folder_.path() / "first.stderr");
    ASSERT_TRUE(waitUntil(tunnelCarriesDef1, 60s)) << readFile(folder_.path() / "first.stderr");
    // The harness presses through the controller, not the button: the
    // guard comes with its next look at the state.
    ASSERT_TRUE(waitUntil(tableOfOurs, 10s)) << readFile(folder_.path() / "first.stderr");
    const std::vector<int> program = processesNamed("tunnelry-under-");
    ASSERT_EQ(program.size(), 1u);
    ::kill(program.front(), SIGKILL);
    first.reset();
    ASSERT_TRUE(waitUntil([] { return processesNamed("openvpn").empty(); }, 10s));
    if (c.afterTheKill.guarded)
        waitUntil([] { return false; }, 3s);
    else
        waitUntil([] { return !tableOfOurs(); }, 10s);
    expectState((row + "the program killed").c_str(), c.afterTheKill);

    ChildProcess next({harnessPath().string()}, environment, folder_.path() / "next.stderr");
    // The launch is under way once it names the support folder; a guard
    // that it keeps is still there a while after.
    ASSERT_TRUE(waitUntil([&] { return readFile(folder_.path() / "next.stderr").find("docs dir") != std::string::npos; },
                          30s))
        << readFile(folder_.path() / "next.stderr");
    if (c.atNextLaunch.guarded)
        waitUntil([] { return false; }, 3s);
    else
        waitUntil([] { return !tableOfOurs(); }, 10s);
    expectState((row + "its next launch").c_str(), c.atNextLaunch);
    next.terminate();
    EXPECT_TRUE(next.waitFor(30s).has_value());
    expectState((row + "quit").c_str(), kOpen);
}

INSTANTIATE_TEST_SUITE_P(Lockdown, ProgramKilled,
                         ::testing::Values(KillCase{"Off", false, kOpen, kOpen}, KillCase{"On", true, kHeld}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// The program as an ordinary user, as it runs on a desktop: its rights
// come from the real helper, started through a set-user-ID stand-in for an
// approved pkexec, from an installation of this test's own (root's, on a
// mount of the test's own mount namespace) whose resources name its
// tunnelry-dns.
class ThroughTheHelper : public LeakLabWithProgram {
protected:
    static constexpr uid_t kProgramUser = 61875;

    fs::path installation()
    {
        return makeUserInstallation(folder_.path() / "installation",
                                    {.harness = harnessPath(),
                                     .approvedPkexec = TUNNELRY_APPROVED_PKEXEC,
                                     .helper = TUNNELRY_REAL_HELPER_PATH,
                                     .dnsScript = TUNNELRY_DNS_COMMAND,
                                     .guard = TUNNELRY_GUARD_COMMAND,
                                     .openvpnLink = TUNNELRY_BUILD_RESOURCES "/openvpn"},
                                    providerClientConfig(readFile(TUNNELRY_BUILD_RESOURCES "/client.conf"), *server_));
    }

    // The user's files, the lockdown's among them when it is on.
    void giveHomeToTheUser(const fs::path& home)
    {
        for (const auto& entry : fs::recursive_directory_iterator(home))
            ::chown(entry.path().c_str(), kProgramUser, kProgramUser);
        ::chown(home.c_str(), kProgramUser, kProgramUser);
        ::chmod(home.c_str(), 0700);
    }

    std::unique_ptr<ChildProcess> launch(const fs::path& place, bool connect, const fs::path& errors)
    {
        std::vector<std::string> environment = userEnvironment(place);
        environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system-bus");
        environment.push_back("TUNNELRY_TEST_APPLICATION_NAME=" + applicationName());
        if (connect)
            environment.push_back(connectVariable(kServerAddress, kUsername, kPassword));
        const std::string user = std::to_string(kProgramUser);
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--",
                                     (place / "bin/tunnelry-under-test").string()},
            environment, errors);
    }
};

class HelperKilled : public ThroughTheHelper, public ::testing::WithParamInterface<KillCase> {};

// The helper SIGKILLed while connected takes OpenVPN with it and cannot
// take the guard down: root's table stays, so nothing leaves while no one
// holds the tunnel. The program does not end with its helper (it starts no
// privileged command until the user acts); it is killed here too, and its
// next launch takes the guard down, or with the lockdown keeps it.
TEST_P(HelperKilled, TheGuardStaysUntilTheNextLaunchOrWithTheLockdownUntilTheQuit)
{
    const KillCase& c = GetParam();
    const std::string row = std::string(c.lockdown ? "lockdown: " : "");
    ASSERT_TRUE(startServer("--push 'redirect-gateway def1'")) << server_->logText(1194);
    const fs::path place = installation();
    if (c.lockdown) {
        fs::create_directories(place / "home/config" / applicationName());
        std::ofstream(place / "home/config" / applicationName() / "Lockdown.ini") << "[General]\nblock=true\n";
    }
    giveHomeToTheUser(place / "home");
    const fs::path firstErrors = folder_.path() / "first.stderr";
    auto first = launch(place, true, firstErrors);
    ASSERT_TRUE(waitUntil(tunnelCarriesDef1, 60s)) << readFile(firstErrors);
    ASSERT_TRUE(waitUntil(tableOfOurs, 10s)) << readFile(firstErrors);
    const std::vector<int> helper = processesNamed("tunnelry-helper");
    ASSERT_EQ(helper.size(), 1u) << readFile(firstErrors);
    ::kill(helper.front(), SIGKILL);
    ASSERT_TRUE(waitUntil([] { return processesNamed("openvpn").empty(); }, 10s));
    EXPECT_FALSE(first->waitFor(2s).has_value()) << readFile(firstErrors);
    expectState((row + "the helper killed").c_str(), kHeld);
    first.reset();

    const fs::path nextErrors = folder_.path() / "next.stderr";
    auto next = launch(place, false, nextErrors);
    ASSERT_TRUE(waitUntil([&] { return readFile(nextErrors).find("docs dir") != std::string::npos; }, 30s))
        << readFile(nextErrors);
    if (c.atNextLaunch.guarded)
        waitUntil([] { return false; }, 3s);
    else
        waitUntil([] { return !tableOfOurs(); }, 10s);
    expectState((row + "its next launch").c_str(), c.atNextLaunch);
    next->terminate();
    EXPECT_TRUE(next->waitFor(30s).has_value());
    waitUntil([] { return !tableOfOurs(); }, 10s);
    expectState((row + "quit").c_str(), kOpen);
}

INSTANTIATE_TEST_SUITE_P(Lockdown, HelperKilled,
                         ::testing::Values(KillCase{"Off", false, kOpen}, KillCase{"On", true, kHeld}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// A split tunnel has nothing to guard once it is up, but while OpenVPN
// restores its connection the guard is back in its connecting form, as at
// the press: OpenVPN's own state, relayed by the real helper, says when.
TEST_F(ThroughTheHelper, ASplitTunnelIsGuardedAgainWhileOpenVpnRestoresItsConnection)
{
    const std::string push = "--push 'route 172.31.253.0 255.255.255.0'";
    ASSERT_TRUE(startServer(push)) << server_->logText(1194);
    const fs::path place = installation();
    giveHomeToTheUser(place / "home");
    const fs::path errors = folder_.path() / "program.stderr";
    auto program = launch(place, true, errors);
    const auto tunnelUp = [] {
        return output("ip -4 route show dev tun0 2>/dev/null").find("172.31.253.0/24") != std::string::npos;
    };
    ASSERT_TRUE(waitUntil(tunnelUp, 60s)) << readFile(errors);
    ASSERT_TRUE(waitUntil([] { return !tableOfOurs(); }, 10s)) << readFile(errors);
    expectState("a split tunnel through the helper, connected", kOpen);

    for (int server : processesNamed("ovpn-test-serve"))
        ::kill(server, SIGKILL);
    ASSERT_TRUE(waitUntil(tableOfOurs, 20s)) << readFile(errors);
    expectState("a split tunnel: the server killed", kHeld);

    ASSERT_TRUE(startServer(push)) << server_->logText(1194);
    ASSERT_TRUE(waitUntil([&] { return tunnelUp() && !tableOfOurs(); }, 90s)) << readFile(errors);
    expectState("a split tunnel: connected again", kOpen);
    program->terminate();
    EXPECT_TRUE(program->waitFor(30s).has_value());
    EXPECT_FALSE(tableOfOurs());
}

// With the lockdown on, in the tray: the guard stays after a run that ended
// by itself, and goes with a Disconnect, with the item turned off, and with
// the quit; the tooltip says when traffic is blocked. The server goes by a
// name that the local network's resolver knows: while traffic is blocked,
// only root's lookup of it gets through.
TEST_F(LeakLab, TheLockdownKeepsTheGuardAfterARunEndsByItselfUntilTheUserLetsItGo)
{
    ASSERT_TRUE(startServer("--push 'redirect-gateway def1'")) << server_->logText(1194);
    startProgram();
    desktop::DesktopCompanion companion(*app_, window_.windowWidget(), button_, platform_.log, "");
    companion.stateTold = [guard = guard_.get()] { guard->stateChanged(); };
    desktop::LockdownItem item(companion, *guard_);
    ASSERT_NE(item.action(), nullptr);
    EXPECT_FALSE(item.action()->isChecked());  // off by default
    item.action()->setChecked(true);
    const auto blockedShown = [&] {
        return companion.trayIcon()->toolTip().contains(QString::fromLatin1(desktop::kBlockedNote));
    };
    const auto connectNow = [&] {
        pressConnect("vpn.lab.test");
        const bool connected = waitUntil([this] { return app_->connectionState() == Connected; }, 60s);
        waitUntil([] { return false; }, 4s);  // past the judging of the tunnel's routes
        return connected;
    };
    const auto runEndsByItself = [&] {
        for (int pid : processesNamed("openvpn"))
            ::kill(pid, SIGKILL);
        const bool ended = waitUntil([this] { return app_->connectionState() == Idle; }, 30s);
        waitUntil([] { return false; }, 500ms);  // the guard's next look at the state
        return ended;
    };

    ASSERT_TRUE(connectNow()) << app_->logUi()->string();
    expectState("lockdown: connected", kThroughTunnel);
    ASSERT_TRUE(runEndsByItself());
    expectState("lockdown: the run ended by itself", kHeld);
    EXPECT_TRUE(blockedShown()) << companion.trayIcon()->toolTip().toStdString();

    ASSERT_TRUE(connectNow()) << app_->logUi()->string();
    EXPECT_FALSE(blockedShown());
    button_->click();  // Disconnect
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Idle; }, 30s));
    waitUntil([] { return false; }, 500ms);
    expectState("lockdown: Disconnect pressed", kOpen);

    ASSERT_TRUE(connectNow()) << app_->logUi()->string();
    ASSERT_TRUE(runEndsByItself());
    EXPECT_TRUE(tableOfOurs());
    item.action()->setChecked(false);
    expectState("lockdown: the item turned off", kOpen);
    EXPECT_FALSE(blockedShown());

    item.action()->setChecked(true);
    ASSERT_TRUE(connectNow()) << app_->logUi()->string();
    ASSERT_TRUE(runEndsByItself());
    EXPECT_TRUE(tableOfOurs());
    guard_->quitting();
    app_->applicationWillTerminate();
    guard_->ended();
    expectState("lockdown: quit", kOpen);
    // Kept in its own file, beside the settings.
    EXPECT_NE(readFile(folder_.path() / "Lockdown.ini").find("block=true"), std::string::npos);
}

std::size_t occurrences(const std::string& text, const std::string& fragment)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

// The default route of the physical link moving to another gateway while
// connected: OpenVPN is asked for a soft restart once the routes have
// settled and connects again within seconds,
// the window stays "Connected", and the guard holds all along.
TEST_F(LeakLab, AChangedDefaultRouteRestartsOpenVpnSoftlyWithTheGuardHolding)
{
    ASSERT_TRUE(startServer("--push 'redirect-gateway def1'")) << server_->logText(1194);
    startProgram();
    desktop::NetworkChange change(*app_, desktop::killallOfTheRootSide());
    pressConnect();
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Connected; }, 60s)) << app_->logUi()->string();
    waitUntil([] { return false; }, 4s);  // past the judging of the tunnel's routes
    // Each connection of the client's shows in the server's log once.
    constexpr const char* kConnection = "peer info: IV_VER=";
    const auto connections = [this] { return occurrences(server_->logText(1194), kConnection); };
    ASSERT_EQ(connections(), 1u) << server_->logText(1194);
    EXPECT_EQ(change.restarts(), 0);

    // Another gateway of the link's network takes the default route.
    run(inRouter("ip addr add 172.31.251.254/24 dev tnyR"));
    const auto changed = std::chrono::steady_clock::now();
    run("ip route replace default via 172.31.251.254");
    ASSERT_TRUE(waitUntil([&] { return connections() == 2; }, 30s)) << server_->logText(1194);
    // Connected again: the tunnel carries the fetch.
    ASSERT_TRUE(waitUntil([] { return succeeds(probes().front().command); }, 30s));
    const auto back = std::chrono::steady_clock::now();
    std::cout << "[lab] the tunnel back " << std::chrono::duration_cast<std::chrono::milliseconds>(back - changed).count()
              << " ms after the default route changed\n";
    EXPECT_EQ(change.restarts(), 1);
    EXPECT_EQ(app_->connectionState(), Connected);
    EXPECT_EQ(app_->statusLabel()->stringValue(), "Connected");
    waitUntil([] { return false; }, 1s);
    expectState("the default route changed, connected again", kThroughTunnel);
}

// A system bus of the test's own: a dbus-daemon on a socket in the test's
// folder. libdbus reads the system bus's address once, when the process
// first meets any bus, so the program's side is handed a connection to it.
class OwnSystemBus {
public:
    explicit OwnSystemBus(const fs::path& folder)
        : address_("unix:path=" + (folder / "system_bus_socket").string())
    {
        std::ofstream(folder / "system-bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>system</type>\n  <listen>" << address_ << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        daemon_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                                     "--config-file=" + (folder / "system-bus.conf").string()},
            ChildProcess::inheritedEnvironment(), folder / "dbus-daemon.stderr");
        waitUntil([&] { return fs::exists(folder / "system_bus_socket"); }, 10s);
    }

    // A connection of its own to the bus, named for the test. The socket's
    // file is there a moment before the daemon listens on it, so a refused
    // first try is tried again.
    QDBusConnection connect(const char* name) const
    {
        const QString address = QString::fromStdString(address_);
        const QString connection = QString::fromLatin1(name);
        QDBusConnection bus = QDBusConnection::connectToBus(address, connection);
        for (int tries = 0; !bus.isConnected() && tries < 100; ++tries) {
            QDBusConnection::disconnectFromBus(connection);
            std::this_thread::sleep_for(100ms);
            bus = QDBusConnection::connectToBus(address, connection);
        }
        return bus;
    }

private:
    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
};

void sendPrepareForSleep(QDBusConnection& sender, bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    sender.send(signal);
}

// A resume from suspend while connected, told by a stand-in for logind on
// a system bus of the test's own: OpenVPN is asked for a soft restart and
// connects again, the window stays "Connected". The same signal from a
// sender that is not logind, and the machine going to sleep, ask nothing.
TEST_F(LeakLab, AResumeFromSuspendRestartsOpenVpnSoftlyAndTheWindowStaysConnected)
{
    const OwnSystemBus bus(folder_.path());
    QDBusConnection login1 = bus.connect("login1-stand-in");
    ASSERT_TRUE(login1.isConnected()) << readFile(folder_.path() / "dbus-daemon.stderr");
    ASSERT_TRUE(login1.registerService(QStringLiteral("org.freedesktop.login1")));
    QDBusConnection stranger = bus.connect("stranger");
    ASSERT_TRUE(stranger.isConnected());

    ASSERT_TRUE(startServer("--push 'redirect-gateway def1'")) << server_->logText(1194);
    startProgram();
    desktop::SleepResume resume(*app_, desktop::killallOfTheRootSide(), bus.connect("program"));
    ASSERT_TRUE(resume.watching());
    pressConnect();
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Connected; }, 60s)) << app_->logUi()->string();
    waitUntil([] { return false; }, 4s);  // past the judging of the tunnel's routes
    constexpr const char* kConnection = "peer info: IV_VER=";
    const auto connections = [this] { return occurrences(server_->logText(1194), kConnection); };
    ASSERT_EQ(connections(), 1u) << server_->logText(1194);

    sendPrepareForSleep(stranger, false);
    sendPrepareForSleep(login1, true);
    waitUntil([] { return false; }, 2s);
    EXPECT_EQ(resume.restarts(), 0);

    const auto resumed = std::chrono::steady_clock::now();
    sendPrepareForSleep(login1, false);
    ASSERT_TRUE(waitUntil([&] { return connections() == 2; }, 30s)) << server_->logText(1194);
    ASSERT_TRUE(waitUntil([] { return succeeds(probes().front().command); }, 30s));
    std::cout << "[lab] the tunnel back "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - resumed).count()
              << " ms after the resume\n";
    EXPECT_EQ(resume.restarts(), 1);
    EXPECT_EQ(app_->connectionState(), Connected);
    EXPECT_EQ(app_->statusLabel()->stringValue(), "Connected");
}

// Counting lines of the program's standard error that hold a text.
std::size_t linesWith(const std::string& text, const std::string& fragment)
{
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        count += line.find(fragment) != std::string::npos;
    return count;
}

TEST_F(LeakLabWithProgram, WithoutAWorkingNftTheConnectionGoesOnUnguardedAfterOneLogLine)
{
    ASSERT_TRUE(startServer("--push 'redirect-gateway def1'")) << server_->logText(1194);
    const HarnessRun harness = harnessRun();
    // In this test's mount namespace only: an nft that fails as it does
    // where the kernel has no nftables.
    const fs::path broken = folder_.path() / "nft";
    std::ofstream(broken) << "#!/bin/sh\necho 'Error: Could not process rule: Operation not supported' >&2\nexit 1\n";
    fs::permissions(broken, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    run("mount --bind '" + broken.string() + "' \"$(command -v nft)\"");

    ChildProcess program({harnessPath().string()}, harness.connecting, folder_.path() / "program.stderr");
    ASSERT_TRUE(waitUntil(tunnelCarriesDef1, 60s)) << readFile(folder_.path() / "program.stderr");
    // Connected: the link monitor's one second, and some more.
    ASSERT_TRUE(waitUntil([&] { return readFile(folder_.path() / "program.stderr").find("Conected") != std::string::npos; },
                          10s));
    program.terminate();
    EXPECT_TRUE(program.waitFor(30s).has_value());
    const std::string errors = readFile(folder_.path() / "program.stderr");
    EXPECT_EQ(linesWith(errors, "leak guard"), 1u) << errors;
    EXPECT_EQ(linesWith(errors, "No leak guard, the connection goes on without it: nft: Error: Could not process rule"),
              1u)
        << errors;
}

}  // namespace
}  // namespace tunnelry::test
