// Idle CPU while connected: the whole program (window, controller, tray
// and notifications, the real settings store, system log and interface
// list) connected through the real OpenVPN to the end-to-end tests' server
// and left alone, beside the connected OpenVPN client itself over the same
// stretch of time. The poll's parts are timed on the main thread; the
// secret store is measured by running once with the real Secret Service and
// once with a store that keeps the password in the process.
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>

#include <sys/resource.h>

#include "BenchSupport.h"
#include "desktop/DesktopCompanion.h"
#include "desktop/LeakGuard.h"
#include "desktop/LockdownItem.h"
#include "desktop/NetworkChange.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::bench {
namespace {

constexpr auto kIdleStretch = std::chrono::seconds(20);

double threadCpuNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// Every thread of this process, children not included.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Another process's time on a CPU, to the nanosecond where the kernel
// keeps it so.
double processCpuSeconds(int pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = -1;
    if (schedstat >> nanoseconds)
        return nanoseconds / 1e9;
    return -1;
}

// Main-thread CPU spent inside a piece, added up.
struct CpuMeter {
    template <typename F>
    auto measure(F&& f)
    {
        const double start = threadCpuNanoseconds();
        struct Add {
            CpuMeter& meter;
            double start;
            ~Add() { meter.nanoseconds += threadCpuNanoseconds() - start; }
        } add{*this, start};
        return f();
    }
    double nanoseconds = 0;
};

class MeteredLog final : public platform::Log {
public:
    MeteredLog(platform::Log& inner, CpuMeter& meter) : inner_(inner), meter_(meter) {}
    void write(const std::string& line) override { meter_.measure([&] { inner_.write(line); }); }

private:
    platform::Log& inner_;
    CpuMeter& meter_;
};

class MeteredSettings final : public platform::SettingsStore {
public:
    MeteredSettings(platform::SettingsStore& inner, CpuMeter& meter) : inner_(inner), meter_(meter) {}
    std::optional<std::string> read(const std::string& key) override
    {
        return meter_.measure([&] { return inner_.read(key); });
    }
    void write(const std::string& key, const std::string& value) override
    {
        meter_.measure([&] { inner_.write(key, value); });
    }
    void remove(const std::string& key) override { meter_.measure([&] { inner_.remove(key); }); }
    void synchronize() override { meter_.measure([&] { inner_.synchronize(); }); }

private:
    platform::SettingsStore& inner_;
    CpuMeter& meter_;
};

class MeteredSecrets final : public platform::SecretStore {
public:
    MeteredSecrets(platform::SecretStore& inner, CpuMeter& meter) : inner_(inner), meter_(meter) {}
    void readPassword(std::function<void(platform::SecretRead)> done) override
    {
        meter_.measure([&] { inner_.readPassword(std::move(done)); });
    }
    void writePassword(const std::string& password, std::function<void(platform::SecretStatus)> done) override
    {
        meter_.measure([&] { inner_.writePassword(password, std::move(done)); });
    }

private:
    platform::SecretStore& inner_;
    CpuMeter& meter_;
};

// The password kept in the process: no Secret Service, no D-Bus.
class InProcessSecrets final : public platform::SecretStore {
public:
    void readPassword(std::function<void(platform::SecretRead)> done) override
    {
        if (done)
            done(password_ ? platform::SecretRead{platform::SecretStatus::Ok, *password_} : platform::SecretRead{});
    }
    void writePassword(const std::string& password, std::function<void(platform::SecretStatus)> done) override
    {
        password_ = password;
        if (done)
            done(platform::SecretStatus::Ok);
    }

private:
    std::optional<std::string> password_;
};

// Each delayed call (the polls) timed as a whole.
class MeteredMainLoop final : public platform::MainLoop {
public:
    explicit MeteredMainLoop(CpuMeter& meter) : meter_(meter) {}
    void performAfterDelay(std::chrono::milliseconds delay, std::function<void()> call) override
    {
        loop_.performAfterDelay(delay, [this, call = std::move(call)] { meter_.measure(call); });
    }
    void performOnMainThread(std::function<void()> call) override { loop_.performOnMainThread(std::move(call)); }
    void performInBackground(std::function<void()> call) override { loop_.performInBackground(std::move(call)); }
    bool isMainThread() const override { return loop_.isMainThread(); }

private:
    platform::QtMainLoop loop_;
    CpuMeter& meter_;
};

// The event loop left to itself, as a user leaves the program.
void stayIdle(std::chrono::milliseconds stretch)
{
    QEventLoop loop;
    QTimer::singleShot(stretch, &loop, &QEventLoop::quit);
    loop.exec();
}

// Arg 0: the real Secret Service; arg 1: the password kept in the process.
void IdleWhileConnected(benchmark::State& state)
{
    if (::geteuid() != 0 || !test::insideE2eNamespace()) {
        state.SkipWithError("needs root: OpenVPN client and server in a namespace of the run's own");
        return;
    }
    test::TestPlatform platform;
    for (const char* name : {"chmod", "chown", "kextunload", "kextload"})
        platform.recordingStub(name);
    TunnelRig rig;
    if (!rig.start(platform)) {
        state.SkipWithError("the OpenVPN test server did not start");
        return;
    }
    if (state.range(0) == 1)
        platform.secrets = std::make_unique<InProcessSecrets>();

    CpuMeter polls, logs, settings, secrets;
    platform::SyslogLog systemLog("Tunnelry");
    MeteredLog log(systemLog, logs);
    MeteredSettings meteredSettings(*platform.settings, settings);
    MeteredSecrets meteredSecrets(*platform.secrets, secrets);
    MeteredMainLoop mainLoop(polls);
    const int nullOutput = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const Config config = benchConfig(platform);
    const platform::Platform base = platform.platform();
    const platform::Platform bundle = benchPlatform(
        base, nullOutput,
        {.log = &log, .mainLoop = &mainLoop, .settings = &meteredSettings, .secrets = &meteredSecrets});
    QuietStandardError quiet;
    {
        platform::QtMainInterface window;
        std::unique_ptr<AppDelegate> app = connectMainInterface(window, config, bundle);
        auto& button = dynamic_cast<platform::QtButton&>(*window.controls().toggleConnect);
        auto companion = std::make_unique<desktop::DesktopCompanion>(*app, window.windowWidget(), button.button(),
                                                                     systemLog, std::string());
        companion->watchRequests(base.urlLoader);
        // The rest of what stands beside the window in the program: the leak
        // guard (with no guard program, so that it only follows the state),
        // its tray item and the watch on the network's routes.
        auto guard = std::make_unique<desktop::LeakGuard>(*app, button.button(), std::string(), QString());
        companion->stateTold = [&guard] { guard->stateChanged(); };
        auto lockdown = std::make_unique<desktop::LockdownItem>(*companion, *guard);
        auto networkChange = std::make_unique<desktop::NetworkChange>(*app, std::string());
        window.windowWidget()->show();
        launchForRig(*app);
        companion->launched();
        guard->launched();
        app->toggleConnect(nullptr);
        spinUntil([&] { return app->connectionState() != Connecting; });
        const std::vector<int> client = test::processesNamed("openvpn");
        if (app->connectionState() != Connected || client.size() != 1) {
            state.SkipWithError("the tunnel did not come up");
        } else {
            // The first seconds after "Connected" are not idle yet.
            stayIdle(std::chrono::seconds(2));
            double programS = 0, mainS = 0, openvpnS = 0, stretchS = 0;
            for (auto _ : state) {
                polls.nanoseconds = logs.nanoseconds = settings.nanoseconds = secrets.nanoseconds = 0;
                const double program = processCpuSeconds();
                const double mainThread = threadCpuNanoseconds();
                const double openvpn = processCpuSeconds(client.front());
                const auto start = Clock::now();
                stayIdle(kIdleStretch);
                const double stretch = secondsSince(start);
                programS += processCpuSeconds() - program;
                mainS += (threadCpuNanoseconds() - mainThread) / 1e9;
                openvpnS += processCpuSeconds(client.front()) - openvpn;
                stretchS += stretch;
                state.SetIterationTime(stretch);
            }
            const auto percent = [&](double seconds) { return seconds / stretchS * 100; };
            state.counters["program_pct"] = percent(programS);
            state.counters["openvpn_pct"] = percent(openvpnS);
            state.counters["polls_pct"] = percent(polls.nanoseconds / 1e9);
            state.counters["log_pct"] = percent(logs.nanoseconds / 1e9);
            state.counters["settings_pct"] = percent(settings.nanoseconds / 1e9);
            state.counters["secrets_main_pct"] = percent(secrets.nanoseconds / 1e9);
            state.counters["main_thread_pct"] = percent(mainS);
            state.counters["main_outside_polls_pct"] = percent(mainS - polls.nanoseconds / 1e9);
            state.counters["other_threads_pct"] = percent(programS - mainS);
        }
        networkChange.reset();
        lockdown.reset();
        companion->stateTold = {};
        guard.reset();
        companion.reset();
        app->applicationWillTerminate();
        spinUntil([&] { return app->connectionState() == Idle; });
        stayIdle(std::chrono::milliseconds(1100));  // the last poll
    }
    ::close(nullOutput);
}
BENCHMARK(IdleWhileConnected)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kSecond)->DisplayAggregatesOnly(true);

}  // namespace
}  // namespace tunnelry::bench
