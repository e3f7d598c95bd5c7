// Long runs, built under AddressSanitizer and LeakSanitizer: 100,000 polls,
// 100,000 relayed chunks, and twenty connect/disconnect cycles against the
// real OpenVPN server of the end-to-end tests, each with its resident size
// and descriptor count taken after a warm-up and at the end. A run whose
// figures grow fails, and so does one that leaks (LeakSanitizer at exit).
// As root the whole run takes place in a network, PID and mount namespace
// of its own; the connect cycles need root and are skipped otherwise.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "BenchSupport.h"
#include "E2eNamespace.h"

namespace tunnelry::bench {
namespace {

// Growth allowed between the warm-up and the end: what the allocator and
// the sanitizer's own bookkeeping may take, far below one run's worth.
constexpr double kFlatMiB = 4.0;

struct Sample {
    double residentMiB;
    int descriptors;
};

Sample sample()
{
    QCoreApplication::processEvents();
    return {residentMiB(), openDescriptors()};
}

bool report(const char* name, long count, const Sample& warm, const Sample& end)
{
    const bool flat = end.residentMiB - warm.residentMiB <= kFlatMiB && end.descriptors <= warm.descriptors;
    std::printf("%-28s %8ld  RSS %7.1f -> %7.1f MiB  descriptors %3d -> %3d  %s\n", name, count, warm.residentMiB,
                end.residentMiB, warm.descriptors, end.descriptors, flat ? "flat" : "GROWS");
    std::fflush(stdout);
    return flat;
}

// Delayed calls dropped: the polls are called one after another here.
class NoDelayedCalls final : public platform::MainLoop {
public:
    void performAfterDelay(std::chrono::milliseconds, std::function<void()>) override {}
    void performOnMainThread(std::function<void()> call) override { loop_.performOnMainThread(std::move(call)); }
    void performInBackground(std::function<void()> call) override { loop_.performInBackground(std::move(call)); }
    bool isMainThread() const override { return loop_.isMainThread(); }

private:
    platform::QtMainLoop loop_;
};

bool polls()
{
    if (test::insideE2eNamespace())
        makeInterfaces(4);
    NoDelayedCalls loop;
    BenchApp bench(nullptr, &loop);
    AppDelegateTestAccess::setConnectionState(*bench.app, Connecting);
    QuietStandardError quiet;  // interfaces without an address are reported there
    constexpr long kPolls = 100'000;
    Sample warm{};
    for (long i = 1; i <= kPolls; ++i) {
        bench.app->checkStatus();
        if (i == kPolls / 10)
            warm = sample();
    }
    AppDelegateTestAccess::setConnectionState(*bench.app, Idle);
    return report("polls", kPolls, warm, sample());
}

bool relayedChunks()
{
    BenchApp bench;
    constexpr long kRuns = 10;
    constexpr long kChunksPerRun = 10'000;
    PayloadFile payload(std::size_t(kChunksPerRun) * 1024);
    QuietStandardError quiet;  // the system log writes every line there too
    Sample warm{};
    for (long run = 1; run <= kRuns; ++run) {
        // Each connection's press clears the view.
        bench.app->logUi()->setString("");
        bench.relay("/bin/cat", payload.path.string());
        if (run == 2) {
            bench.app->logUi()->setString("");
            warm = sample();
        }
    }
    bench.app->logUi()->setString("");
    return report("relayed chunks", kRuns * kChunksPerRun, warm, sample());
}

bool connectCycles()
{
    if (::geteuid() != 0 || !test::insideE2eNamespace()) {
        std::printf("%-28s skipped: needs root, for OpenVPN client and server in a namespace of the run's own\n",
                    "connect/disconnect cycles");
        return true;
    }
    BenchApp bench;
    for (const char* name : {"chmod", "chown", "kextunload", "kextload"})
        bench.platform.recordingStub(name);
    TunnelRig rig;
    if (!rig.start(bench.platform)) {
        std::printf("connect/disconnect cycles: the OpenVPN test server did not start\n%s\n",
                    rig.server->logText(1194).c_str());
        return false;
    }
    AppDelegate& app = *bench.app;
    launchForRig(app);
    QuietStandardError quiet;
    constexpr long kCycles = 20;
    Sample warm{};
    for (long cycle = 1; cycle <= kCycles; ++cycle) {
        const auto press = Clock::now();
        app.toggleConnect(nullptr);
        spinUntil([&] { return app.connectionState() == Connected || secondsSince(press) > 30; });
        if (app.connectionState() != Connected) {
            std::printf("connect/disconnect cycles: cycle %ld never reached Connected\n", cycle);
            return false;
        }
        app.toggleConnect(nullptr);
        spinUntil([&] { return app.connectionState() == Idle; });
        // The cycle's last poll, which finds Idle.
        spinUntil([&, end = Clock::now()] { return secondsSince(end) > 1.1; });
        const Sample now = sample();
        std::printf("  cycle %2ld: RSS %.1f MiB, %d descriptors\n", cycle, now.residentMiB, now.descriptors);
        if (cycle == 5)
            warm = now;
    }
    return report("connect/disconnect cycles", kCycles, warm, sample());
}

}  // namespace
}  // namespace tunnelry::bench

int main(int argc, char** argv)
{
    if (::geteuid() == 0 && !tunnelry::test::insideE2eNamespace())
        tunnelry::test::enterOwnNamespace(argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(name);
    QApplication application(argc, argv);
    bool flat = tunnelry::bench::polls();
    flat = tunnelry::bench::relayedChunks() && flat;
    flat = tunnelry::bench::connectCycles() && flat;
    return flat ? 0 : 1;
}
