// An activation link opened while the program runs: the desktop starts the
// program a second time with the link; that start hands the link to the
// running instance and ends, and the running instance gets the account for
// the link's code and stores it. Both are the real program (the harness),
// against the test provider, in a folder tree of the test's own.
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/QtSettingsStore.h"
#include "platform/posix/UniqueFd.h"
#include "platform/linux/LinkChannel.h"

#include "TestProvider.h"
#include "ChildProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tunnelry::test {
namespace {

class ActivationLinkEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        provider.setReply(TestProvider::kServerListPath, "US,us.vpn.example.test\n");
        provider.setReply(TestProvider::kAccountPath, "linkuser\nlinkpass\n");
        for (const fs::path& folder : {home, runtime, stubs})
            fs::create_directories(folder);
        fs::permissions(runtime, fs::perms::owner_all);
        // Every command the launch runs is a stub that succeeds; the
        // elevation program, when not root, starts the helper as the test's
        // own user.
        for (const char* name : {"chmod", "chown", "kextload", "kextunload", "killall"})
            writeScript(stubs / name, "exit 0", 0700);
        writeScript(stubs / "elevate", "exec \"$@\"", 0700);
        environment = {
            "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "QT_QPA_PLATFORM=offscreen",
            "TUNNELRY_TEST_SERVICE_BASE_URL=" + provider.baseUrl(),
            "TUNNELRY_TEST_CA_BUNDLE=" + provider.caBundlePath(),
            "TUNNELRY_TEST_SERVER_DOMAIN_SUFFIX=.vpn.example.test",
            "TUNNELRY_TEST_COMMAND_SEARCH_LIST=" + stubs.string(),
            "TUNNELRY_TEST_ELEVATION_PROGRAM=" + (stubs / "elevate").string(),
            "TUNNELRY_TEST_APPLICATION_NAME=" + applicationName,
        };
        // The keyring of the test's session bus.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "PATH"})
            if (const char* value = std::getenv(name))
                environment.push_back(std::string(name) + "=" + value);
    }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, const std::string& name)
    {
        std::vector<std::string> argv{harnessPath().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(argv, environment, root.path() / (name + ".stderr"));
    }

    std::string errors(const std::string& name) const { return readFile(root.path() / (name + ".stderr")); }

    // The index of the first request for the path, in arrival order.
    std::optional<std::size_t> firstRequestFor(const std::string& path) const
    {
        const auto requests = provider.requests();
        for (std::size_t i = 0; i < requests.size(); ++i)
            if (requests[i].path == path)
                return i;
        return std::nullopt;
    }

    std::unique_ptr<platform::SettingsStore> storedSettings() const
    {
        return platform::QtSettingsStore::inFile(
            (home / "config" / applicationName / (applicationName + ".ini")).string());
    }

    TestProvider provider;
    TempFolder root;
    const fs::path home = root.path() / "home";
    const fs::path runtime = root.path() / "runtime";
    const fs::path stubs = root.path() / "bin";
    const std::string applicationName = "TunnelryE2E" + std::to_string(::getpid());
    std::vector<std::string> environment;
};

TEST_F(ActivationLinkEndToEnd, SecondStartHandsTheLinkToTheRunningInstance)
{
    auto first = start({}, "first");
    ASSERT_TRUE(first->running());
    // Its launch is under way once the server list is asked for; the window
    // has its texts by then.
    ASSERT_TRUE(waitUntil([&] { return firstRequestFor(TestProvider::kServerListPath).has_value(); }))
        << errors("first");
    ASSERT_TRUE(fs::exists(runtime / "tunnelry" / "link.socket"));

    auto second = start({"tnyvpn://E2ECODE42&de"}, "second");
    EXPECT_EQ(second->waitFor(std::chrono::seconds(20)), 0) << errors("second");

    ASSERT_TRUE(waitUntil([&] { return firstRequestFor(TestProvider::kAccountPath).has_value(); }))
        << errors("first");
    EXPECT_EQ(provider.requestsFor(TestProvider::kAccountPath).at(0).target, "//vpn/openVpnConfig.php?otp=E2ECODE42");

    // The end is asked for through the event loop, so it comes after the
    // link's handling; ending the normal way writes the settings that were
    // left for the store to write in its own time.
    first->terminate();
    EXPECT_EQ(first->waitFor(std::chrono::seconds(20)), 0) << errors("first");

    const auto settings = storedSettings();
    EXPECT_EQ(settings->read("username"), "linkuser");
    EXPECT_EQ(settings->read("server"), "us.vpn.example.test");
    EXPECT_FALSE(settings->read("password"));
    platform::KeychainSecretStore secrets(applicationName);
    const platform::SecretRead secret = readSecretNow(secrets);
    EXPECT_EQ(secret.status, platform::SecretStatus::Ok);
    EXPECT_EQ(secret.value, "linkpass");

    const std::string log = errors("first");
    EXPECT_NE(log.find("Server: de.vpn.example.test"), std::string::npos) << log;
    EXPECT_EQ(log.find("E2ECODE42"), std::string::npos) << log;
}

TEST_F(ActivationLinkEndToEnd, SecondStartWithoutALinkEndsAndLeavesTheRunningInstanceAlone)
{
    auto first = start({}, "first");
    ASSERT_TRUE(waitUntil([&] { return firstRequestFor(TestProvider::kServerListPath).has_value(); }))
        << errors("first");
    auto second = start({}, "second");
    EXPECT_EQ(second->waitFor(std::chrono::seconds(20)), 0) << errors("second");
    EXPECT_EQ(provider.requestsFor(TestProvider::kServerListPath).size(), 1u) << "the second start never launched";
    EXPECT_TRUE(first->running());
    first->terminate();
    EXPECT_EQ(first->waitFor(std::chrono::seconds(20)), 0) << errors("first");
}

TEST_F(ActivationLinkEndToEnd, LinkGivenToTheFirstStartIsHandledBeforeTheLaunchSequence)
{
    auto first = start({"tnyvpn://E2ECODE43&de"}, "first");
    ASSERT_TRUE(waitUntil([&] {
        return firstRequestFor(TestProvider::kAccountPath) && firstRequestFor(TestProvider::kServerListPath);
    })) << errors("first");
    EXPECT_LT(*firstRequestFor(TestProvider::kAccountPath), *firstRequestFor(TestProvider::kServerListPath));
    EXPECT_EQ(provider.requestsFor(TestProvider::kAccountPath).at(0).target, "//vpn/openVpnConfig.php?otp=E2ECODE43");
    first->terminate();
    EXPECT_EQ(first->waitFor(std::chrono::seconds(20)), 0) << errors("first");
    EXPECT_EQ(storedSettings()->read("username"), "linkuser");
    EXPECT_EQ(errors("first").find("E2ECODE43"), std::string::npos) << errors("first");
}

std::size_t openDescriptors(pid_t pid)
{
    std::size_t count = 0;
    std::error_code gone;
    for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", gone), end; !gone && entry != end;
         entry.increment(gone))
        ++count;
    return count;
}

TEST_F(ActivationLinkEndToEnd, LongLinkOnASecondStartIsRefusedAndStartsNoSecondInstance)
{
    auto first = start({}, "first");
    ASSERT_TRUE(waitUntil([&] { return firstRequestFor(TestProvider::kServerListPath).has_value(); }))
        << errors("first");
    const std::string longLink = "tnyvpn://" + std::string(5000, 'L') + "&de";
    auto second = start({longLink}, "second");
    EXPECT_EQ(second->waitFor(std::chrono::seconds(20)), 1) << errors("second");

    EXPECT_NE(errors("second").find("The link was not handed to the running instance: it is longer than 4096 bytes"),
              std::string::npos)
        << errors("second");
    EXPECT_EQ(provider.requestsFor(TestProvider::kServerListPath).size(), 1u) << "the second start launched";
    EXPECT_TRUE(provider.requestsFor(TestProvider::kAccountPath).empty());
    EXPECT_TRUE(first->running());
    first->terminate();
    EXPECT_EQ(first->waitFor(std::chrono::seconds(20)), 0) << errors("first");
}

TEST_F(ActivationLinkEndToEnd, SocketFloodLeavesTheDescriptorsBoundedAndTheProgramAnswering)
{
    auto first = start({}, "first");
    ASSERT_TRUE(waitUntil([&] { return firstRequestFor(TestProvider::kServerListPath).has_value(); }))
        << errors("first");
    // The launch is over once the driver commands have run.
    ASSERT_TRUE(waitUntil([&] { return errors("first").find("Loading") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t before = openDescriptors(first->pid());

    // A process of the user opens connections to the link socket as fast as
    // it can and keeps them, sending nothing, for three seconds.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (runtime / "tunnelry" / "link.socket").string();
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::vector<UniqueFd> held;
    std::size_t most = before;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        if (held.size() < 900) {
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                held.push_back(std::move(fd));
        }
        most = std::max(most, openDescriptors(first->pid()));
    }
    EXPECT_LE(most, before + platform::LinkListener::kMaximumConnections) << "descriptors of the program at once";
    // The connections it took were closed after their time, by an event loop
    // that kept turning.
    std::size_t closedByProgram = 0;
    for (const UniqueFd& fd : held) {
        char byte;
        closedByProgram += ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) == 0;
    }
    EXPECT_GE(closedByProgram, platform::LinkListener::kMaximumConnections);
    held.clear();

    auto second = start({"tnyvpn://E2ECODE44&de"}, "second");
    EXPECT_EQ(second->waitFor(std::chrono::seconds(30)), 0) << errors("second");
    EXPECT_TRUE(waitUntil([&] { return firstRequestFor(TestProvider::kAccountPath).has_value(); }))
        << errors("first");
    first->terminate();
    EXPECT_EQ(first->waitFor(std::chrono::seconds(20)), 0) << errors("first");
}

TEST_F(ActivationLinkEndToEnd, StartMadeWhileTheInstanceEndsBecomesTheInstanceOnceItHasGone)
{
    // The first start's server list request is held until the test lets it
    // go, so that its SIGTERM waits in its event loop meanwhile: the
    // instance is ending, with its lock and socket still there.
    std::atomic<bool> release{false};
    std::atomic<int> serverLists{0};
    provider.setHandler(TestProvider::kServerListPath, [&](const TestProvider::Request&) {
        if (serverLists++ == 0)
            for (int i = 0; i < 2000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return TestProvider::Reply{"US,us.vpn.example.test\n", 200};
    });
    auto first = start({}, "first");
    ASSERT_TRUE(waitUntil([&] { return serverLists > 0; })) << errors("first");
    first->terminate();
    auto second = start({"tnyvpn://E2ECODE45&de"}, "second");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(second->running()) << "handed its link to the ending instance and ended: " << errors("second");
    release = true;

    EXPECT_EQ(first->waitFor(std::chrono::seconds(20)), 0) << errors("first");
    ASSERT_TRUE(waitUntil([&] { return serverLists == 2; }, std::chrono::seconds(30)))
        << "the second start never launched: " << errors("second");
    ASSERT_TRUE(waitUntil([&] { return firstRequestFor(TestProvider::kAccountPath).has_value(); }))
        << errors("second");
    EXPECT_EQ(provider.requestsFor(TestProvider::kAccountPath).at(0).target, "//vpn/openVpnConfig.php?otp=E2ECODE45");
    EXPECT_TRUE(second->running());
    second->terminate();
    EXPECT_EQ(second->waitFor(std::chrono::seconds(20)), 0) << errors("second");
}

}  // namespace
}  // namespace tunnelry::test
