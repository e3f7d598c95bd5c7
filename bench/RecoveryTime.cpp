// The tunnel back after the link: from the client's link coming up again
// (its default route back) until a packet crosses the tunnel, for the
// program (its watch on the routes asks OpenVPN for a soft restart) beside
// OpenVPN alone with the same configuration, left to its own keepalive.
// The server lives in a network namespace of the run's own, across a veth.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include "BenchSupport.h"
#include "HeldNetworkNamespace.h"
#include "LabServers.h"
#include "desktop/NetworkChange.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::bench {
namespace {

constexpr const char* kServerAddress = "172.31.250.1";
constexpr const char* kClientLink = "rcvC";
constexpr int kSubnet = 9;  // the tunnel's server end: 10.9.0.1
constexpr auto kLinkDown = std::chrono::seconds(3);
constexpr double kGiveUpSeconds = 75;  // past OpenVPN's ping-restart of 60 s

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// One crossing of the tunnel: a TCP connection on the tunnel device to a
// closed port of the server's tunnel address, answered (refused) from the
// far end within the wait. (The veth's default route leads to the same
// namespace, hence the device.)
bool crossesTheTunnel(std::chrono::milliseconds wait)
{
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Without a tun0 the connection would take the veth to the server's
    // namespace, which holds the tunnel's far address too: no crossing.
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, "tun0", 4) != 0) {
        std::this_thread::sleep_for(wait);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9);
    ::inet_pton(AF_INET, "10.9.0.1", &address.sin_addr);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS) {
        std::this_thread::sleep_for(wait);
        return false;
    }
    pollfd ready{socket.get(), POLLOUT, 0};
    if (::poll(&ready, 1, int(wait.count())) != 1)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    return error == 0 || error == ECONNREFUSED;
}

// The client's side of the veth and the server's namespace, held beside
// the run's own.
struct LinkRig {
    bool start()
    {
        serverSide.emplace();
        if (!serverSide->held())
            return false;
        if (!run(serverSide->vethTo(kClientLink, "rcvS")) ||
            !run(std::string("ip addr add 172.31.250.2/24 dev ") + kClientLink + " && ip link set " + kClientLink +
                 " up && ip route replace default via " + kServerAddress) ||
            !run(serverSide->in(std::string("sh -c 'ip link set lo up && ip addr add ") + kServerAddress +
                                "/24 dev rcvS && ip link set rcvS up'")))
            return false;
        server = std::make_unique<test::OpenVpnTestServer>(serverFolder.path().string(), TunnelRig::kUsername,
                                                           TunnelRig::kPassword);
        server->setLocalAddress(kServerAddress);
        return test::startServerIn(*serverSide, *server, 1194, kSubnet);
    }

    ~LinkRig()
    {
        server.reset();
        run(std::string("ip link del ") + kClientLink + " 2>/dev/null");
        serverSide.reset();
    }

    test::TempFolder serverFolder;
    std::unique_ptr<test::OpenVpnTestServer> server;
    std::optional<test::HeldNetworkNamespace> serverSide;
};

// What the link comes back to after the gap.
enum class Gap {
    SameAddress,
    NewAddress,  // behind the same gateway
    // Another network: a new address, and the old one leads nowhere (the
    // server's namespace drops what it sends there), as it leads nowhere
    // on a network that the machine has left.
    NewNetwork,
};

// The link taken down while packets keep trying the tunnel, as a desktop's
// programs do, then brought up with its default route as a network brings
// it back; seconds from then until a packet crosses. The restart is asked
// for by whoever watches (the program's NetworkChange), or by no one.
double recoverySeconds(const std::function<void()>& whileWaiting, Gap gap, const LinkRig& rig)
{
    static int address = 2, changes = 0;
    // Leaving a network, a network manager takes its default route away
    // (the kernel itself drops an IPv4 route with its link unannounced).
    if (gap != Gap::SameAddress)
        run("ip route del default");
    run(std::string("ip link set ") + kClientLink + " down");
    if (gap != Gap::SameAddress) {
        const std::string old = "172.31.250." + std::to_string(address);
        address = 10 + changes++ % 200;
        run(std::string("ip addr flush dev ") + kClientLink + " && ip addr add 172.31.250." + std::to_string(address) +
            "/24 dev " + kClientLink);
        if (gap == Gap::NewNetwork)
            run(rig.serverSide->in("ip route add blackhole " + old + "/32"));
    }
    for (const auto down = Clock::now(); Clock::now() - down < kLinkDown;) {
        whileWaiting();
        crossesTheTunnel(std::chrono::milliseconds(10));
    }
    run(std::string("ip link set ") + kClientLink + " up && ip route replace default via " + kServerAddress);
    const auto up = Clock::now();
    while (secondsSince(up) < kGiveUpSeconds) {
        whileWaiting();
        if (crossesTheTunnel(std::chrono::milliseconds(10)))
            return secondsSince(up);
    }
    return -1;
}

void LinkBackToTunnel(benchmark::State& state)
{
    if (::geteuid() != 0 || !test::insideE2eNamespace()) {
        state.SkipWithError("needs root: a veth, OpenVPN client and server in namespaces of the run's own");
        return;
    }
    BenchApp bench;
    for (const char* name : {"chmod", "chown", "kextunload", "kextload"})
        bench.platform.recordingStub(name);
    LinkRig rig;
    if (!rig.start()) {
        state.SkipWithError("the veth or the OpenVPN test server did not come up");
        return;
    }
    const fs::path resources = bench.platform.folders->resources;
    fs::create_symlink(fs::read_symlink(TUNNELRY_BUILD_RESOURCES "/openvpn"), resources / "openvpn");
    {
        std::ifstream shipped(TUNNELRY_BUILD_RESOURCES "/client.conf");
        std::stringstream text;
        text << shipped.rdbuf();
        std::ofstream(resources / "client.conf") << test::providerClientConfig(text.str(), *rig.server);
    }
    AppDelegate& app = *bench.app;
    launchForRig(app);
    app.serverSelect()->setStringValue(kServerAddress);
    desktop::NetworkChange watch(app, "/usr/bin/killall");
    QuietStandardError quiet;
    const Gap gap = static_cast<Gap>(state.range(0));
    const auto spin = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); };
    double programS = 0, bareS = 0;
    int restarts = 0, restartsUntilBack = 0;
    for (auto _ : state) {
        app.toggleConnect(nullptr);
        spinUntil([&] { return app.connectionState() != Connecting; });
        const auto connected = Clock::now();
        spinUntil([&] { return crossesTheTunnel(std::chrono::milliseconds(10)) || secondsSince(connected) > 30; });
        const int before = watch.restarts();
        const double program = recoverySeconds(spin, gap, rig);
        const int untilBack = watch.restarts() - before;
        // The watch's restart comes once the routes have settled, whether or
        // not the tunnel is back already.
        spinUntil([&, back = Clock::now()] { return secondsSince(back) > 3; });
        restartsUntilBack += untilBack;
        restarts += watch.restarts() - before;
        app.toggleConnect(nullptr);
        spinUntil([&] { return app.connectionState() == Idle; });
        // The last poll of the cycle, so that OpenVPN alone starts afresh.
        spinUntil([&, end = Clock::now()] { return secondsSince(end) > 1.1; });

        std::ofstream(app.configPath()) << app.configUi()->string();
        std::ofstream(app.credentialsPath()) << TunnelRig::kUsername << "\n" << TunnelRig::kPassword;
        ::chmod(app.credentialsPath().c_str(), 0600);
        const std::string openvpn = app.openvpnPath();
        const char* argv[] = {openvpn.c_str(), "--remote", kServerAddress, "1194", "tcp", "--config",
                              app.configPath().c_str(), "--auth-user-pass", app.credentialsPath().c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        posix_spawn(&pid, openvpn.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        const auto started = Clock::now();
        while (!crossesTheTunnel(std::chrono::milliseconds(10)) && secondsSince(started) < 30) {
        }
        const double bare = recoverySeconds([] {}, gap, rig);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::unlink(app.credentialsPath().c_str());

        state.SetIterationTime(program);
        programS += program;
        bareS += bare;
    }
    const double n = double(state.iterations());
    state.counters["program_ms"] = programS / n * 1000;
    state.counters["openvpn_alone_ms"] = bareS / n * 1000;
    state.counters["ratio"] = programS / bareS;
    state.counters["soft_restarts"] = double(restarts) / n;
    state.counters["of_them_before_back"] = double(restartsUntilBack) / n;
}
// Argument 0: the same address after the gap; 1: a new one behind the same
// gateway; 2: another network. The last two once each, so that a run that
// waits out OpenVPN's ping-restart stays within the bound.
BENCHMARK(LinkBackToTunnel)->Arg(0)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LinkBackToTunnel)->Arg(1)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LinkBackToTunnel)->Arg(2)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tunnelry::bench
