// With no secret service to be had, the password is stored nowhere: not in
// the settings file, not in a log line; one log line says why.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace tunnelry::test {
namespace {

TEST(NoSecretService, ThePasswordIsNotStoredAndALogLineSaysSo)
{
    TestApp t;
    t.launch();
    t.platform.settings->write("password", "legacy");
    t.app->usernameUi()->setStringValue("dave");
    t.app->passwordUi()->setStringValue("hunter2");
    AppDelegateTestAccess::writeAccountSettings(*t.app, "us.vpn.example.test", true, true);
    AppDelegateTestAccess::writeAccountSettings(*t.app, "us.vpn.example.test", true, true);
    // The store answers through the event loop.
    ASSERT_TRUE(waitUntil([&] { return dynamic_cast<platform::KeychainSecretStore&>(*t.platform.secrets).idle(); }));

    const std::string text = readFile(t.platform.settingsFile);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("legacy"), std::string::npos) << "no plain-text password is left behind";
    EXPECT_EQ(t.platform.settings->read("username"), "dave");
    int reports = 0;
    for (const std::string& line : t.platform.log.lines()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        reports += line == "Password not stored: no secret service is available";
    }
    EXPECT_EQ(reports, 1) << "reported once, not at every write";
    EXPECT_EQ(readSecretNow(*t.platform.secrets).status, platform::SecretStatus::Unavailable);
}

}  // namespace
}  // namespace tunnelry::test
