// A session bus that takes the connection and never answers: the password
// writes never hold the window, and the password is stored nowhere else.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "TestSupport.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::test {
namespace {

TEST(SilentSecretService, PasswordWritesNeverHoldTheWindowAndNothingIsStoredInClear)
{
    TempFolder folder;
    const std::string socketPath = (folder.path() / "bus").string();
    UniqueFd bus(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(bus.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(bus.get(), 8), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);

    TestApp t;
    t.launch(std::chrono::milliseconds(0));
    t.app->passwordUi()->setStringValue("quiet-secret");
    // The monitor's writes while connected: none waits for the store, and
    // none queues behind the first.
    for (int second = 0; second < 3; ++second) {
        const auto start = std::chrono::steady_clock::now();
        AppDelegateTestAccess::writeAccountSettings(*t.app, "us.vpn.example.test", true, true);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the window waited";
    }
    bool ran = false;
    t.platform.mainLoop->performOnMainThread([&] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran; }, std::chrono::seconds(1))) << "the event loop is held";

    // A store that is still waiting may be waiting for the user at a prompt:
    // that is no failure to report.
    EXPECT_FALSE(t.platform.log.contains("Password not stored"));
    const std::string text = readFile(t.platform.settingsFile);
    EXPECT_EQ(text.find("quiet-secret"), std::string::npos);
    EXPECT_EQ(t.platform.settings->read("server"), "us.vpn.example.test");
}

}  // namespace
}  // namespace tunnelry::test
