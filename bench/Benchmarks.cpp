// The program's figures, each beside its limit measured in the same run:
// the relay of a command's output against a bare pipe, one log view append
// against the same append to a small view, one poll against the bare
// interface loop, press to "Connected" and to "Ready" against a bare
// OpenVPN, start to window shown against a minimal Qt Widgets program; and
// the parsers that see every reply. As root the whole run takes place in a
// network, PID and mount namespace of its own; the figures that need root
// are skipped otherwise.
#include <QApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "BenchSupport.h"
#include "app/UrlText.h"
#include "servers/ServerList.h"

namespace tunnelry::bench {
namespace {

constexpr std::size_t kRelayBytes = 16 << 20;

// The system log, timed.
class TimedLog final : public platform::Log {
public:
    explicit TimedLog(platform::Log& inner) : inner_(inner) {}
    void write(const std::string& line) override
    {
        const auto start = Clock::now();
        inner_.write(line);
        nanoseconds += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }
    double nanoseconds = 0;

private:
    platform::Log& inner_;
};

// The log view, its appends timed.
class TimedView final : public platform::TextView {
public:
    explicit TimedView(std::shared_ptr<platform::TextView> inner) : inner_(std::move(inner)) {}
    void setHidden(bool hidden) override { inner_->setHidden(hidden); }
    bool isHidden() const override { return inner_->isHidden(); }
    void setString(const std::string& text) override { inner_->setString(text); }
    std::string string() const override { return inner_->string(); }
    void appendString(const std::string& text) override
    {
        const auto start = Clock::now();
        inner_->appendString(text);
        nanoseconds += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        ++appends;
    }
    double nanoseconds = 0;
    std::int64_t appends = 0;

private:
    std::shared_ptr<platform::TextView> inner_;
};

// Relay: 16 MiB of OpenVPN-like output from cat through the runner to the
// system log, the log view and standard output, against the same bytes
// through a bare pipe; the resident size it takes above the program at
// rest with the same text in its view; the share of each output.
void Relay(benchmark::State& state)
{
    platform::SyslogLog systemLog("Tunnelry");
    TimedLog log(systemLog);
    BenchApp bench(&log);
    auto view = std::make_shared<TimedView>(bench.app->logUi());
    const std::shared_ptr<platform::TextView> plainView = bench.app->logUi();
    PayloadFile payload(kRelayBytes);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    QuietStandardError quiet;

    double appends = 0;
    double relaySeconds = 0, pipeSeconds = 0, aboveRest = 0, peak = 0, logNs = 0, viewNs = 0, outNs = 0;
    for (auto _ : state) {
        // At rest: the view holding what the relay leaves in it.
        plainView->setString("");
        bench.app->setLogUi(plainView);
        std::string text;
        {
            const std::string all = openVpnOutput(kRelayBytes);
            text.reserve(kRelayBytes + kRelayBytes / 1024);
            for (std::size_t at = 0; at < all.size(); at += 1024)
                text += "\n" + all.substr(at, 1024);
        }
        plainView->setString(text);
        std::string().swap(text);
        QCoreApplication::processEvents();
        const double rest = residentMiB();
        plainView->setString("");
        QCoreApplication::processEvents();

        bench.app->setLogUi(view);
        log.nanoseconds = view->nanoseconds = 0;
        view->appends = 0;
        resetPeakResident();
        const auto start = Clock::now();
        bench.relay("/bin/cat", payload.path.string());
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        relaySeconds += seconds;
        peak += peakResidentMiB();
        aboveRest += peakResidentMiB() - rest;
        logNs += log.nanoseconds;
        viewNs += view->nanoseconds;
        appends += double(view->appends);

        // Standard output's part: the same chunks written to /dev/null.
        const std::string chunk = openVpnOutput(1024);
        const auto outStart = Clock::now();
        for (std::size_t at = 0; at < kRelayBytes; at += 1024)
            (void)!::write(null, chunk.data(), chunk.size());
        outNs += std::chrono::duration<double, std::nano>(Clock::now() - outStart).count();

        pipeSeconds += barePipeSeconds(payload.path.string());
    }
    ::close(null);
    const double n = double(state.iterations());
    const double relayRate = double(kRelayBytes) / (relaySeconds / n) / 1e6;
    const double pipeRate = double(kRelayBytes) / (pipeSeconds / n) / 1e6;
    state.counters["MB/s"] = relayRate;
    state.counters["pipe_MB/s"] = pipeRate;
    state.counters["ratio"] = relayRate / pipeRate;
    state.counters["view_appends"] = appends / n;
    state.counters["peak_RSS_MiB"] = peak / n;
    state.counters["above_rest_MiB"] = aboveRest / n;
    const double parts = logNs + viewNs + outNs;
    state.counters["log_share"] = logNs / parts;
    state.counters["view_share"] = viewNs / parts;
    state.counters["stdout_share"] = outNs / parts;
}
BENCHMARK(Relay)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// One 1 KB append to the log view when it holds 10 KB, 1 MB and 10 MB,
// against the same append to a view that holds 10 KB, in the same run.
void LogViewAppend(benchmark::State& state)
{
    BenchApp big;
    BenchApp small;
    const std::size_t size = std::size_t(state.range(0));
    const std::string start = openVpnOutput(size);
    const std::string startSmall = openVpnOutput(10'000);
    const std::string chunk = "\n" + openVpnOutput(1024);
    platform::TextView& view = *big.app->logUi();
    platform::TextView& smallView = *small.app->logUi();
    double viewNs = 0, smallNs = 0;
    std::int64_t done = 0;
    for (auto _ : state) {
        if (done % 256 == 0) {
            // Back to the sizes measured: each append adds a kilobyte.
            state.PauseTiming();
            view.setString(start);
            smallView.setString(startSmall);
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        auto t0 = Clock::now();
        view.appendString(chunk);
        auto t1 = Clock::now();
        smallView.appendString(chunk);
        auto t2 = Clock::now();
        viewNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        smallNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++done;
    }
    state.counters["append_us"] = viewNs / double(done) / 1000;
    state.counters["10KB_append_us"] = smallNs / double(done) / 1000;
    state.counters["ratio"] = viewNs / smallNs;
}
BENCHMARK(LogViewAppend)->Arg(10'000)->Arg(1'000'000)->Arg(10'000'000)->Iterations(2048)->UseManualTime()
    ->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The bare loop: the interface list, and each interface's address request.
int barePoll()
{
    int found = 0;
    struct if_nameindex* names = ::if_nameindex();
    for (struct if_nameindex* n = names; n != nullptr && n->if_name != nullptr; ++n) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, n->if_name, IFNAMSIZ - 1);
        request.ifr_addr.sa_family = AF_INET;
        found += ::ioctl(s, SIOCGIFADDR, &request) == 0;
        ::close(s);
    }
    ::if_freenameindex(names);
    return found;
}

// One poll while Connecting with 2, 50 and 500 interfaces, against the
// bare loop over the same interfaces, in the same run.
void Poll(benchmark::State& state)
{
    if (::geteuid() != 0 || !test::insideE2eNamespace()) {
        state.SkipWithError("needs root: dummy interfaces in a network namespace of the run's own");
        return;
    }
    const int count = int(state.range(0));
    if (!makeInterfaces(count) || interfaceCount() < count) {
        state.SkipWithError("could not make the dummy interfaces");
        return;
    }
    NoDelayedCalls loop;
    BenchApp bench(nullptr, &loop);
    AppDelegateTestAccess::setConnectionState(*bench.app, Connecting);
    double pollNs = 0, bareNs = 0;
    std::int64_t done = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bench.app->checkStatus();
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(barePoll());
        auto t2 = Clock::now();
        pollNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        bareNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++done;
    }
    AppDelegateTestAccess::setConnectionState(*bench.app, Idle);
    state.counters["interfaces"] = double(interfaceCount());
    state.counters["poll_us"] = pollNs / double(done) / 1000;
    state.counters["bare_us"] = bareNs / double(done) / 1000;
    state.counters["ratio"] = pollNs / bareNs;
}
BENCHMARK(Poll)->Arg(2)->Arg(50)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Press to "Connected" and press to "Ready" against the real OpenVPN server
// of the end-to-end tests, against a bare OpenVPN with the same arguments
// reaching its address and ending.
void PressToConnectedAndReady(benchmark::State& state)
{
    if (::geteuid() != 0 || !test::insideE2eNamespace()) {
        state.SkipWithError("needs root: OpenVPN client and server in a namespace of the run's own");
        return;
    }
    BenchApp bench;
    for (const char* name : {"chmod", "chown", "kextunload", "kextload"})
        bench.platform.recordingStub(name);
    TunnelRig rig;
    if (!rig.start(bench.platform)) {
        state.SkipWithError("the OpenVPN test server did not start");
        return;
    }
    AppDelegate& app = *bench.app;
    launchForRig(app);
    QuietStandardError quiet;
    double connectedS = 0, readyS = 0, bareUpS = 0, bareEndS = 0;
    for (auto _ : state) {
        const auto press = Clock::now();
        app.toggleConnect(nullptr);
        spinUntil([&] { return app.statusLabel()->stringValue() == "Connected" || secondsSince(press) > 30; });
        const double connected = secondsSince(press);
        const auto disconnect = Clock::now();
        app.toggleConnect(nullptr);
        spinUntil([&] { return app.statusLabel()->stringValue() == "Ready" || secondsSince(disconnect) > 30; });
        const double ready = secondsSince(disconnect);
        state.SetIterationTime(connected);
        connectedS += connected;
        readyS += ready;
        // The last poll of the cycle, so that the next press starts afresh.
        spinUntil([&, end = Clock::now()] { return secondsSince(end) > 1.1; });
        const BareOpenVpn bare = runBareOpenVpn(app, std::string(TunnelRig::kUsername) + "\n" + TunnelRig::kPassword);
        bareUpS += bare.upSeconds;
        bareEndS += bare.endSeconds;
    }
    const double n = double(state.iterations());
    state.counters["connected_ms"] = connectedS / n * 1000;
    state.counters["bare_up_ms"] = bareUpS / n * 1000;
    state.counters["connected_ratio"] = connectedS / bareUpS;
    state.counters["ready_ms"] = readyS / n * 1000;
    state.counters["bare_end_ms"] = bareEndS / n * 1000;
    state.counters["ready_ratio"] = readyS / bareEndS;
}
BENCHMARK(PressToConnectedAndReady)->Iterations(1)->Repetitions(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);

// Seconds from the start of a program until it reports its window shown
// ("shown" on its standard output).
double startToShown(const std::string& program, const std::vector<std::string>& environment)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env(environment);
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {program.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string out;
    char buffer[256];
    double seconds = -1;
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, std::size_t(n));
        if (out.find("shown") != std::string::npos) {
            seconds = secondsSince(start);
            break;
        }
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seconds;
}

// Start to window shown, against a minimal Qt Widgets program built the
// same way, both on the offscreen platform.
void StartToWindowShown(benchmark::State& state)
{
    test::TempFolder home;
    test::TestPlatform platform;
    for (const char* name : {"chmod", "chown", "kextunload", "kextload", "killall"})
        platform.recordingStub(name);
    const std::vector<std::string> environment = {
        "QT_QPA_PLATFORM=offscreen",
        "HOME=" + home.path().string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "XDG_DATA_HOME=" + (home.path() / "data").string(),
        "TUNNELRY_TEST_SERVICE_BASE_URL=https://127.0.0.1:9",
        "TUNNELRY_TEST_COMMAND_SEARCH_LIST=" + platform.stubFolder().string(),
        "TUNNELRY_TEST_REPORT_SHOWN=1",
    };
    double tunnelryS = 0, minimalS = 0;
    for (auto _ : state) {
        const double tunnelry = startToShown(TUNNELRY_HARNESS, environment);
        state.SetIterationTime(tunnelry);
        tunnelryS += tunnelry;
        minimalS += startToShown(TUNNELRY_MINIMAL_WINDOW, environment);
    }
    const double n = double(state.iterations());
    state.counters["start_ms"] = tunnelryS / n * 1000;
    state.counters["minimal_ms"] = minimalS / n * 1000;
    state.counters["ratio"] = tunnelryS / minimalS;
}
BENCHMARK(StartToWindowShown)->Iterations(5)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

void ServerListParse(benchmark::State& state)
{
    std::string body;
    for (int i = 0; i < state.range(0); ++i)
        body += "Server " + std::to_string(i) + ",s" + std::to_string(i) + ".vpn.example.test\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(tunnelry::parseServerList(body));
    state.SetBytesProcessed(state.iterations() * std::int64_t(body.size()));
}
BENCHMARK(ServerListParse)->Arg(100)->Arg(10000);

void UrlTextCheck(benchmark::State& state)
{
    const std::string url = "https://vpn.example.test//vpn/openVpnConfig.php?otp=ab%43d-1234567890";
    for (auto _ : state) {
        const auto unescaped = tunnelry::percentUnescapeUtf8(url);
        benchmark::DoNotOptimize(unescaped && tunnelry::isUrlText(*unescaped));
    }
}
BENCHMARK(UrlTextCheck);

}  // namespace
}  // namespace tunnelry::bench

int main(int argc, char** argv)
{
    tunnelry::bench::enterBenchEnvironment(argc, argv);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
