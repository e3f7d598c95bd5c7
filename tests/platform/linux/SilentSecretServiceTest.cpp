// A session bus that takes the connection and never answers: the password
// write gives up in time, the window goes on, and the password is stored
// nowhere.
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "TestSupport.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::test {
namespace {

TEST(SilentSecretService, APasswordWriteGivesUpAndNothingIsStored)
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
    t.launch();
    t.app->passwordUi()->setStringValue("quiet-secret");
    AppDelegateTestAccess::writeAccountSettings(*t.app, "us.vpn.example.test", true, true);
    // While the first write is still stuck, later ones give up at once
    // instead of queueing behind it: the window stays usable.
    for (int second = 0; second < 3; ++second) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(t.platform.secrets->writePassword("another-" + std::to_string(second)),
                  platform::SecretStatus::NoAnswer);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "queued behind the stuck job";
    }

    EXPECT_TRUE(t.platform.log.contains("Password not stored: the secret service does not answer"));
    std::ifstream file(t.platform.settingsFile);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text.find("quiet-secret"), std::string::npos);
    EXPECT_EQ(t.platform.settings->read("server"), "us.vpn.example.test");
}

}  // namespace
}  // namespace tunnelry::test
