// What the benchmarks and the long runs share: the real window and
// controller on the real platform pieces (the system log included), the
// relay of a command's output, resident size and descriptor counts, dummy
// interfaces in the namespace of the run's own, and the real OpenVPN server
// of the end-to-end tests.
#pragma once

#include <QCoreApplication>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "E2eNamespace.h"
#include "OpenVpnTestServer.h"
#include "ProviderClientConfig.h"
#include "TestSupport.h"
#include "app/MainInterfaceConnections.h"
#include "platform/linux/SyslogLog.h"
#include "tunnel/InterfaceAddress.h"

extern char** environ;

namespace tunnelry::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A number from /proc/self/status, in kB.
inline long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field) + 1));
    return -1;
}
inline double residentMiB() { return double(statusKilobytes("VmRSS")) / 1024.0; }
inline double peakResidentMiB() { return double(statusKilobytes("VmHWM")) / 1024.0; }
// Starts the peak resident size afresh from the present size.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline int openDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count - 1;  // the iterator's own
}

// OpenVPN's output: lines of about a hundred characters.
inline std::string openVpnOutput(std::size_t bytes)
{
    const std::string line = "2026-12-18 12:00:00 us=123456 TCP/IPv4 client: read from link, 1024 bytes, cipher ok\n";
    std::string text;
    text.reserve(bytes);
    while (text.size() + line.size() <= bytes)
        text += line;
    return text + std::string(bytes - text.size(), '.');
}

// The run's own namespace (as root: the executable starts again inside it),
// the offscreen platform, and no proxy of the machine's.
inline void enterBenchEnvironment(int argc, char** argv)
{
    if (::geteuid() == 0 && !test::insideE2eNamespace())
        test::enterOwnNamespace(argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(name);
}

// A main loop whose delayed calls are dropped: each poll re-arms itself,
// and a benchmark calls the polls one after another itself.
class NoDelayedCalls final : public platform::MainLoop {
public:
    void performAfterDelay(std::chrono::milliseconds, std::function<void()>) override {}
    void performOnMainThread(std::function<void()> call) override { loop_.performOnMainThread(std::move(call)); }
    void performInBackground(std::function<void()> call) override { loop_.performInBackground(std::move(call)); }
    bool isMainThread() const override { return loop_.isMainThread(); }

private:
    platform::QtMainLoop loop_;
};

// Runs the loop's calls until the condition holds.
inline void spinUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Standard error goes to /dev/null while one lives: the system log writes
// every line there too.
class QuietStandardError {
public:
    QuietStandardError() : saved_(::dup(2))
    {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStandardError()
    {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

// The pieces of the benchmarks' platform that a benchmark measures; each
// one not given is the test platform's own.
struct MeasuredPieces {
    platform::Log* log = nullptr;
    platform::MainLoop* mainLoop = nullptr;
    platform::SettingsStore* settings = nullptr;
    platform::SecretStore* secrets = nullptr;
};

// The test platform with the measured pieces in their place and privileged
// output going to standardOutput.
inline platform::Platform benchPlatform(const platform::Platform& base, int standardOutput,
                                        const MeasuredPieces& measured)
{
    return platform::Platform{
        .log = measured.log ? *measured.log : base.log,
        .mainLoop = measured.mainLoop ? *measured.mainLoop : base.mainLoop,
        .settings = measured.settings ? *measured.settings : base.settings,
        .secrets = measured.secrets ? *measured.secrets : base.secrets,
        .urlLoader = base.urlLoader,
        .alert = base.alert,
        .authorization = base.authorization,
        .interfaces = base.interfaces,
        .folders = base.folders,
        .clock = base.clock,
        .eventManager = base.eventManager,
        .standardOutput = standardOutput,
        .standardError = base.standardError,
    };
}

// The test configuration, with the platform's stand-in commands found first.
inline Config benchConfig(test::TestPlatform& platform)
{
    Config config = test::testConfig(platform);
    config.commandSearchList = platform.stubFolder().string() + ":/usr/bin:/bin";
    return config;
}

// The real window and controller with rights obtained, its log the real
// system log (or another given), its standard output /dev/null.
struct BenchApp {
    explicit BenchApp(platform::Log* log = nullptr, platform::MainLoop* mainLoop = nullptr)
        : nullOutput(::open("/dev/null", O_WRONLY | O_CLOEXEC))
    {
        const platform::Platform bundle =
            benchPlatform(platform.platform(), nullOutput, {.log = log ? log : &systemLog, .mainLoop = mainLoop});
        app = connectMainInterface(window, benchConfig(platform), bundle);
        app->prepareEnvironmentWithIcon(nullptr, "Allow Tunnelry to configure Network\n\n");
        window.windowWidget()->show();
    }
    ~BenchApp()
    {
        app.reset();
        ::close(nullOutput);
    }

    // The command's output relayed as the OpenVPN run relays it: by the
    // runner on a thread of its own, the appends carried out by this, the
    // main, thread. Returns when the last append is in the view.
    void relay(const std::string& command, const std::string& argument)
    {
        std::atomic<bool> done{false};
        std::thread run([&] {
            const char* arguments[] = {argument.c_str(), nullptr};
            app->runCommand(command.c_str(), arguments);
            // Behind every append that the run handed over.
            platform.mainLoop->performOnMainThread([&] { done = true; });
        });
        spinUntil([&] { return done.load(); });
        run.join();
    }

    test::TestPlatform platform;
    platform::SyslogLog systemLog{"Tunnelry"};
    int nullOutput;
    platform::QtMainInterface window;
    std::unique_ptr<AppDelegate> app;
};

// A file of the given size in a folder of its own.
struct PayloadFile {
    explicit PayloadFile(std::size_t bytes)
    {
        std::ofstream(path, std::ios::binary) << openVpnOutput(bytes);
    }
    test::TempFolder folder;
    fs::path path = folder.path() / "payload";
};

// The same bytes through a bare pipe: cat writes the file, 1024-byte chunks
// are read whole and written to /dev/null. Seconds.
inline double barePipeSeconds(const std::string& file)
{
    const auto start = Clock::now();
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    const char* argv[] = {"/bin/cat", file.c_str(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, "/bin/cat", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    char chunk[1024];
    for (;;) {
        std::size_t got = 0;
        while (got < sizeof chunk) {
            const ssize_t n = ::read(pipe[0], chunk + got, sizeof chunk - got);
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        if (got == 0)
            break;
        (void)!::write(null, chunk, got);
    }
    ::close(null);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return secondsSince(start);
}

// Runs a command of the namespace (ip ...), its output dropped.
inline bool runQuietly(const std::string& shellCommand)
{
    return std::system((shellCommand + " >/dev/null 2>&1").c_str()) == 0;
}

// Stand-in interfaces d1.. dN-1 beside loopback, each with an IPv4
// address, so that the namespace holds count interfaces: persistent tun
// devices, which every kernel that runs OpenVPN has (the dummy driver may
// be missing). Only inside a network namespace of the run's own.
inline bool makeInterfaces(int count)
{
    test::TempFolder folder;
    const fs::path batch = folder.path() / "batch";
    {
        std::ofstream out(batch);
        for (int i = 1; i < count; ++i) {
            if (::if_nametoindex(("d" + std::to_string(i)).c_str()) != 0)
                continue;
            out << "tuntap add dev d" << i << " mode tun\n"
                << "addr add 10.200." << i / 250 << "." << i % 250 + 1 << "/32 dev d" << i << "\n"
                << "link set d" << i << " up\n";
        }
    }
    return runQuietly("ip -batch " + batch.string());
}

// How many interfaces this process's network namespace holds.
inline int interfaceCount()
{
    int count = 0;
    struct if_nameindex* names = ::if_nameindex();
    for (struct if_nameindex* n = names; n != nullptr && n->if_name != nullptr; ++n)
        ++count;
    ::if_freenameindex(names);
    return count;
}

// The real OpenVPN server of the end-to-end tests, and the program's
// resources as a provider with that server's CA ships them. Only inside a
// network and PID namespace of the run's own, as root.
struct TunnelRig {
    static constexpr const char* kUsername = "alice";
    static constexpr const char* kPassword = "s3cret pass";

    bool start(test::TestPlatform& platform)
    {
        server = std::make_unique<test::OpenVpnTestServer>(serverFolder.path().string(), kUsername, kPassword);
        if (!server->start(1194, 8))
            return false;
        const fs::path resources = platform.folders->resources;
        fs::create_symlink(fs::read_symlink(TUNNELRY_BUILD_RESOURCES "/openvpn"), resources / "openvpn");
        std::ifstream shipped(TUNNELRY_BUILD_RESOURCES "/client.conf");
        std::stringstream text;
        text << shipped.rdbuf();
        config = test::providerClientConfig(text.str(), *server);
        std::ofstream(resources / "client.conf") << config;
        return true;
    }

    test::TempFolder serverFolder;
    std::unique_ptr<test::OpenVpnTestServer> server;
    std::string config;
};

// The launch, then the window filled for the rig's server.
inline void launchForRig(AppDelegate& app)
{
    app.applicationWillFinishLaunching();
    app.applicationDidFinishLaunching();
    app.serverSelect()->setStringValue("127.0.0.1");
    app.usernameUi()->setStringValue(TunnelRig::kUsername);
    app.passwordUi()->setStringValue(TunnelRig::kPassword);
    app.portUi()->setSelectedSegment(0);
}

// A bare OpenVPN with the arguments the program gives it: seconds until
// tun0 carries a "10." address, and from SIGTERM until it has ended.
struct BareOpenVpn {
    double upSeconds = -1;
    double endSeconds = -1;
};

inline BareOpenVpn runBareOpenVpn(const AppDelegate& app, const std::string& credentials)
{
    BareOpenVpn result;
    std::ofstream(app.configPath()) << app.configUi()->string();
    {
        std::ofstream file(app.credentialsPath());
        file << credentials;
    }
    ::chmod(app.credentialsPath().c_str(), 0600);
    const std::string openvpn = app.openvpnPath();
    const char* argv[] = {openvpn.c_str(), "--remote", "127.0.0.1", "1194", "tcp", "--config",
                          app.configPath().c_str(), "--auth-user-pass", app.credentialsPath().c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    posix_spawn(&pid, openvpn.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    while (secondsSince(start) < 30) {
        if (interfaceIpAddress("tun0").value_or("").rfind("10.", 0) == 0) {
            result.upSeconds = secondsSince(start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto stop = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.endSeconds = secondsSince(stop);
    ::unlink(app.credentialsPath().c_str());
    return result;
}

}  // namespace tunnelry::bench
