// The launch sequence and termination, on the real window.
#include <algorithm>
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace tunnelry::test {
namespace {

// Drives the application delegate through launch and termination and checks what it leaves in the
// controls, paths, log and recorded commands. Each test gets its own TestApp, and whatever the
// launch is to find, such as folders, a configuration file or old text in a view, is put in place
// before launch() runs. Results are then read back through the delegate's own accessors.
TEST(Launch, ShowsReadyConnectTheWelcomeTextAndTheConfiguration)
{
    TestApp t;
    writeFile(t.platform.folders->resources / "client.conf", "client\ndev tun\n");
    t.launch();
    AppDelegate& app = *t.app;
    EXPECT_EQ(app.statusLabel()->stringValue(), "Ready");
    EXPECT_EQ(app.toggleConnect()->title(), "Connect");
    EXPECT_EQ(app.serverSelect()->stringValue(), "us.vpn.example.test");
    EXPECT_EQ(app.configUi()->string(), "client\ndev tun\n");
    EXPECT_EQ(app.logUi()->string(),
              "Welcome!\n\nIf you have problems connecting try selecting 5000 above, or change the domain name "
              "from xx.vpn.example.test to xx.server.fallback.example.test e.g.: us.server.fallback.example.test"
              "\n\nAlternatively enter 192.0.2.7 as the server.");
}

TEST(Launch, ComputesTheFourPaths)
{
    TestApp t;
    t.launch();
    const TestFolders& folders = *t.platform.folders;
    EXPECT_EQ(t.app->kextPath(), (folders.support / "Tunnelry" / "tun.kext").string());
    EXPECT_EQ(t.app->openvpnPath(), (folders.resources / "openvpn").string());
    EXPECT_EQ(t.app->configPath(), (folders.resources / "client.conf").string());
    const fs::path credentials = t.app->credentialsPath();
    EXPECT_EQ(credentials.parent_path(), folders.temporary);
    const std::string stamp = credentials.filename().string();
    // An empty name would pass the digits check below, since find_first_not_of finds nothing in
    // it, so the length is checked as well.
    EXPECT_GE(stamp.size(), 12u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
}

// Compares strings, because fs::path treats repeated slashes as one and would hide a bad join. The
// support folder ends in two slashes here and the resources folder in one, yet "/Tunnelry" and
// "/openvpn" must each follow a single slash.
TEST(Launch, JoinsEachFolderAndNameWithExactlyOneSlash)
{
    TestApp t;
    TestFolders& folders = *t.platform.folders;
    const fs::path support = folders.support;
    const fs::path resources = folders.resources;
    folders.support = support.string() + "//";
    folders.resources = resources.string() + "/";
    t.launch();
    EXPECT_EQ(t.app->kextPath(), support.string() + "/Tunnelry/tun.kext");
    EXPECT_EQ(t.app->openvpnPath(), resources.string() + "/openvpn");
    EXPECT_EQ(t.app->configPath(), resources.string() + "/client.conf");
    const std::vector<std::string> lines = t.platform.log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "docs dir " + support.string() + "/Tunnelry"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Loading " + support.string() + "/Tunnelry/tun.kext"), lines.end());
}

TEST(Launch, TwoLaunchesHaveTwoCredentialsPaths)
{
    TestApp first;
    first.launch();
    // The names need to differ only for launches at least three milliseconds apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    TestApp second;
    second.launch();
    EXPECT_NE(first.app->credentialsPath(), second.app->credentialsPath());
}

TEST(Launch, ConfigurationThatIsMissingNotUtf8OrAFolderLeavesTheViewEmpty)
{
    // Null stands for no file at all, and the bytes FF and FE never occur in valid UTF-8. The last
    // entry is a marker that makes client.conf a directory.
    for (const char* content : {static_cast<const char*>(nullptr), "remote x\n\xFF\xFE", "<a folder>"}) {
        TestApp t;
        const fs::path config = t.platform.folders->resources / "client.conf";
        if (content && content == std::string_view("<a folder>"))
            fs::create_directory(config);
        else if (content)
            writeFile(config, content);
        // Without old text in the view, an empty result could simply mean that the launch never
        // touched it.
        t.app->configUi()->setString("left over");
        t.launch();
        EXPECT_EQ(t.app->configUi()->string(), "");
        EXPECT_EQ(t.app->statusLabel()->stringValue(), "Ready");
    }
}

TEST(Launch, ReplacesWhateverTheLogViewHeld)
{
    TestApp t;
    t.app->logUi()->setString("Downloading latest software . . . ");
    t.launch();
    // Searching backwards from position 0 can match only at the start, so this fails if the old
    // text still stands in front.
    EXPECT_EQ(t.app->logUi()->string().rfind("Welcome!\n\n", 0), 0u);
}

TEST(Launch, RegistersTheLinkHandlerBeforeLaunchCompletes)
{
    TestApp t;
    EXPECT_FALSE(t.platform.eventManager->deliverOpenUrl("tnyvpn://x&y"));
    // Only this first step is run, not the whole launch, so the handler must be registered here
    // for the second delivery to succeed.
    t.app->applicationWillFinishLaunching();
    EXPECT_TRUE(t.platform.eventManager->deliverOpenUrl("tnyvpn://x&y"));
}

TEST(Termination, InIdleRunsNoCommand)
{
    TestApp t;
    // Stubbed so that a killall run at termination would show up in calls(), which has to stay
    // empty through the launch as well.
    t.platform.recordingStub("killall");
    t.launch();
    t.app->applicationWillTerminate();
    EXPECT_TRUE(t.platform.calls().empty());
    EXPECT_TRUE(t.app->applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace
}  // namespace tunnelry::test
