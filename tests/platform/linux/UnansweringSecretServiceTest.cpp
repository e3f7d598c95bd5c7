// A Secret Service that is registered on the session bus but never answers:
// a bus of the test's own whose service file for org.freedesktop.secrets
// starts a program that never takes the name. The window never waits for it,
// at launch or after "Get account", the password is stored nowhere else, and
// nothing is reported while the store waits (it may be a prompt that waits
// for the user; the bus gives such a service up only after a minute or so).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "TestProvider.h"
#include "TestSupport.h"

namespace tunnelry::test {
namespace {

// What the window may take for a step that hands work to the store.
constexpr auto kBound = std::chrono::seconds(1);

class UnansweringSecretService : public testing::Test {
protected:
    void SetUp() override
    {
        const fs::path services = bus.path() / "services";
        fs::create_directories(services);
        // Never takes the name; ends with the test, so nothing is left behind.
        const fs::path hang = bus.path() / "hang";
        writeScript(hang, "exec >/dev/null 2>&1 </dev/null\nwhile kill -0 " + std::to_string(::getpid()) +
                              "; do sleep 0.2; done",
                    0700);
        writeFile(services / "org.freedesktop.secrets.service",
                  "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" + hang.string() + "\n");
        const fs::path socket = bus.path() / "bus";
        const std::string address = "unix:path=" + socket.string();
        const fs::path config = bus.path() / "session.conf";
        writeFile(config, "<busconfig><type>session</type><listen>" + address + "</listen><servicedir>" +
                              services.string() +
                              "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n");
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

    bool storeIdle() const
    {
        return dynamic_cast<platform::KeychainSecretStore&>(*t->platform.secrets).idle();
    }

    std::string settingsFileText() const
    {
        return readFile(t->platform.settingsFile);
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
    t->app->applicationWillFinishLaunching();
    const auto start = std::chrono::steady_clock::now();
    t->app->applicationDidFinishLaunching();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    EXPECT_EQ(t->app->usernameUi()->stringValue(), "alice");
    // The event loop turns while the store still waits.
    bool ran = false;
    t->platform.mainLoop->performOnMainThread([&] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran; }, kBound));

    // The password and the full view follow the store's answer.
    EXPECT_FALSE(storeIdle());
    EXPECT_EQ(t->app->passwordUi()->stringValue(), "");
    EXPECT_FALSE(t->app->quickConfigureUi()->isHidden()) << "no view is applied before the password is known";
}

TEST_F(UnansweringSecretService, GetAccountDoesNotWaitForTheStoreAndNothingIsStoredInClear)
{
    t->launch();
    t->app->quickConfigureUi()->setStringValue("code123");
    const auto start = std::chrono::steady_clock::now();
    t->app->quickConfigure(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    EXPECT_EQ(t->app->usernameUi()->stringValue(), "alice");
    EXPECT_EQ(t->app->passwordUi()->stringValue(), "quiet-secret");
    EXPECT_EQ(t->platform.settings->read("username"), "alice");

    // The monitor's writes while connected do not wait either, nor queue.
    for (int poll = 0; poll < 3; ++poll) {
        const auto pollStart = std::chrono::steady_clock::now();
        AppDelegateTestAccess::writeAccountSettings(*t->app, "us.vpn.example.test", true, true);
        EXPECT_LT(std::chrono::steady_clock::now() - pollStart, kBound);
    }
    // Three seconds of the event loop, as three polls of a connection.
    waitUntil([] { return false; }, std::chrono::seconds(3));
    EXPECT_FALSE(storeIdle());
    EXPECT_FALSE(t->platform.log.contains("Password not stored")) << "a store still waiting is no failure";
    EXPECT_EQ(settingsFileText().find("quiet-secret"), std::string::npos);
}

}  // namespace
}  // namespace tunnelry::test
