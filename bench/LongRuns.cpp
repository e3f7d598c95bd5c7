// Long runs, built under AddressSanitizer and LeakSanitizer: 100,000 polls,
// 100,000 relayed chunks, and twenty connect/disconnect cycles against the
// real OpenVPN server of the end-to-end tests, each with the highest
// resident size and descriptor count of its warm-up beside those at its
// end. A run whose figures grow past the warm-up's fails, and so does one
// that leaks (LeakSanitizer at exit).
// As root the whole run takes place in a network, PID and mount namespace
// of its own; the connect cycles need root and are skipped otherwise.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "BenchSupport.h"

namespace tunnelry::bench {
namespace {

// Growth allowed past the warm-up: what the allocator and the sanitizer's
// own bookkeeping may take, far below one run's worth.
constexpr double kFlatMiB = 4.0;

struct Sample {
    double residentMiB = 0;
    int descriptors = 0;
    // The most of each: the warm-up's figures are its highest.
    void widen(const Sample& other)
    {
        residentMiB = std::max(residentMiB, other.residentMiB);
        descriptors = std::max(descriptors, other.descriptors);
    }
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
        if (i % 1000 == 0 && i <= kPolls / 10)
            warm.widen(sample());
    }
    AppDelegateTestAccess::setConnectionState(*bench.app, Idle);
    return report("polls", kPolls, warm, sample());
}

bool relayedChunks()
{
    BenchApp bench;
    // Qt and glib make a few descriptors of their own lazily while output is
    // relayed (two eventfds, all within the first 50 runs in a 300-run
    // trial, none after), so the warm-up is long and the 100,000 chunks
    // measured come after it.
    constexpr long kWarmUpRuns = 60;
    constexpr long kRuns = kWarmUpRuns + 10;
    constexpr long kChunksPerRun = 10'000;
    PayloadFile payload(std::size_t(kChunksPerRun) * 1024);
    QuietStandardError quiet;  // the system log writes every line there too
    Sample warm{};
    for (long run = 1; run <= kRuns; ++run) {
        // Each connection's press clears the view.
        bench.app->logUi()->setString("");
        bench.relay("/bin/cat", payload.path.string());
        bench.app->logUi()->setString("");
        const Sample now = sample();
        if (run % 10 == 0 || run > kWarmUpRuns)
            std::printf("  run %2ld: RSS %.1f MiB, %d descriptors\n", run, now.residentMiB, now.descriptors);
        if (run <= kWarmUpRuns)
            warm.widen(now);
    }
    bench.app->logUi()->setString("");
    return report("relayed chunks", (kRuns - kWarmUpRuns) * kChunksPerRun, warm, sample());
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
        if (cycle <= 5)
            warm.widen(now);
    }
    return report("connect/disconnect cycles", kCycles, warm, sample());
}

}  // namespace
}  // namespace tunnelry::bench

int main(int argc, char** argv)
{
    tunnelry::bench::enterBenchEnvironment(argc, argv);
    QApplication application(argc, argv);
    bool flat = tunnelry::bench::polls();
    flat = tunnelry::bench::relayedChunks() && flat;
    flat = tunnelry::bench::connectCycles() && flat;
    return flat ? 0 : 1;
}
