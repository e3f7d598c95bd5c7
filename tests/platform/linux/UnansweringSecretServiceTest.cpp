// A Secret Service that is registered on the session bus but never answers:
// a bus of the test's own whose service file for org.freedesktop.secrets
// starts a program that never takes the name. The window does not wait for
// it longer than the store's answer time, at launch or after "Get account";
// the password is then stored nowhere, and one log line says why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "TestProvider.h"
#include "TestSupport.h"

namespace tunnelry::test {
namespace {

constexpr const char* kNoAnswerLine = "Password not stored: the secret service does not answer";
// Far above the store's answer time, far below the ten seconds and more that
// a store without the bound kept the window.
constexpr auto kBound = platform::KeychainSecretStore::kAnswerTime + std::chrono::seconds(5);

class UnansweringSecretService : public testing::Test {
protected:
    void SetUp() override
    {
        const fs::path services = bus.path() / "services";
        fs::create_directories(services);
        // Never takes the name; ends with the test, so nothing is left behind.
        const fs::path hang = bus.path() / "hang";
        std::ofstream(hang) << "#!/bin/sh\nexec >/dev/null 2>&1 </dev/null\n"
                            << "while kill -0 " << ::getpid() << "; do sleep 0.2; done\n";
        fs::permissions(hang, fs::perms::owner_all);
        std::ofstream(services / "org.freedesktop.secrets.service")
            << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" << hang.string() << "\n";
        const fs::path socket = bus.path() / "bus";
        const std::string address = "unix:path=" + socket.string();
        const fs::path config = bus.path() / "session.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>" << address
                              << "</listen><servicedir>" << services.string()
                              << "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()},
            std::vector<std::string>{"PATH=/usr/bin:/bin"}, bus.path() / "daemon.stderr");
        ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); })) << "the test's bus did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        provider.setReply(TestProvider::kAccountPath, "alice\nquiet-secret\n");
        t = std::make_unique<TestApp>([this](Config& config) {
            config.serviceBaseUrl = provider.baseUrl();
            config.caBundle = provider.caBundlePath();
        });
    }

    int noAnswerLines() const
    {
        int lines = 0;
        for (const std::string& line : t->platform.log.lines())
            lines += line == kNoAnswerLine;
        return lines;
    }

    std::string settingsFileText() const
    {
        std::ifstream file(t->platform.settingsFile);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    TempFolder bus;
    std::unique_ptr<ChildProcess> daemon;
    TestProvider provider;
    std::unique_ptr<TestApp> t;
};

TEST_F(UnansweringSecretService, LaunchThatRestoresTheAccountDoesNotWaitForTheStore)
{
    t->platform.settings->write("hasconnected", "1");
    t->platform.settings->write("username", "alice");
    const auto start = std::chrono::steady_clock::now();
    t->launch();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);

    EXPECT_EQ(t->app->usernameUi()->stringValue(), "alice");
    EXPECT_EQ(t->app->passwordUi()->stringValue(), "");
    EXPECT_FALSE(t->app->toggleConnect()->isHidden()) << "the launch went on to the full view";
    // The event loop turns while the store still hangs.
    bool ran = false;
    t->platform.mainLoop->performOnMainThread([&] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran; }, std::chrono::seconds(1)));
    EXPECT_EQ(t->platform.secrets->readPassword().status, platform::SecretStatus::NoAnswer);
}

TEST_F(UnansweringSecretService, GetAccountDoesNotWaitForTheStoreAndOneLineSaysWhyNothingWasStored)
{
    t->launch();
    t->app->quickConfigureUi()->setStringValue("code123");
    const auto start = std::chrono::steady_clock::now();
    t->app->quickConfigure(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);

    EXPECT_EQ(t->app->usernameUi()->stringValue(), "alice");
    EXPECT_EQ(t->app->passwordUi()->stringValue(), "quiet-secret");
    EXPECT_EQ(t->platform.settings->read("username"), "alice");
    EXPECT_EQ(settingsFileText().find("quiet-secret"), std::string::npos);
    EXPECT_EQ(noAnswerLines(), 1);

    // The monitor's writes while connected give up at once, and are not
    // reported again.
    for (int poll = 0; poll < 3; ++poll) {
        const auto pollStart = std::chrono::steady_clock::now();
        AppDelegateTestAccess::writeAccountSettings(*t->app, "us.vpn.example.test", true, true);
        EXPECT_LT(std::chrono::steady_clock::now() - pollStart, kBound);
    }
    EXPECT_EQ(noAnswerLines(), 1);
    EXPECT_EQ(settingsFileText().find("quiet-secret"), std::string::npos);
}

}  // namespace
}  // namespace tunnelry::test
