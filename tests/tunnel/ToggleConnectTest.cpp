// The connect button and the OpenVPN run on the real window, with stub
// commands: what each press writes, runs and shows.
#include <algorithm>
#include <fstream>

#include <sys/stat.h>

#include "TunnelFixture.h"

namespace tunnelry::test {
namespace {

// Presses the connect button of the real window and checks what is written, run and shown between
// Idle, Connecting and Ready. A test installs an OpenVPN stub, launches, fills the fields and
// presses; what is checked right after the press was done by the press itself, the rest is awaited
// with waitUntil. The stubs record their arguments and a copy of the credentials, which can still
// be read after the run has removed the real file. The helper here uses lstat, so even a dangling
// link counts as existing.
bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

TEST_F(TunnelTest, PressInIdleWritesBothFilesRunsTheKillCommandAndStartsOpenVpnWithItsEightArguments)
{
    installOpenVpn(OpenVpnStub::KeepsRunning);
    launch();
    fill("de.vpn.example.test", "alice", "s3cret");
    // Set after launch, which puts a configuration text of its own into the view.
    app->configUi()->setString("client\ndev tun\nverb 4\n");
    app->logUi()->setString("earlier output");
    press();

    EXPECT_EQ(app->connectionState(), Connecting);
    EXPECT_EQ(app->toggleConnect()->title(), "");
    EXPECT_EQ(app->statusLabel()->stringValue(), "Connecting . . .");
    EXPECT_EQ(app->logUi()->string(), "");
    EXPECT_EQ(readFile(app->configPath()), "client\ndev tun\nverb 4\n");
    // The kill command runs even on a first press, when this window has no run of its own to end.
    EXPECT_EQ(killCalls(), std::vector<std::string>{"killall openvpn"});
    EXPECT_EQ(app->selectedServer(), "de.vpn.example.test");
    EXPECT_EQ(app->selectedPort(), "1194");
    EXPECT_EQ(app->accountText(), "alice\ns3cret");

    // The stub writes its process id after its other recordings, so once it is seen running the
    // arguments, credentials and mode below are complete.
    ASSERT_TRUE(waitUntil([this] { return openVpnRuns(); }));
    EXPECT_EQ(openVpnArguments(),
              (std::vector<std::string>{"--remote", "de.vpn.example.test", "1194", "tcp", "--config", app->configPath(),
                                        "--auth-user-pass", app->credentialsPath()}));
    EXPECT_EQ(credentialsSeen(), "alice\ns3cret");
    EXPECT_EQ(credentialsModeSeen(), "600");

    const std::vector<std::string> lines = platform.log.lines();
    EXPECT_TRUE(platform.log.contains("Selected Server: de.vpn.example.test"));
    EXPECT_TRUE(platform.log.contains("Server de.vpn.example.test User alice"));
    // The user name may be logged, the password may not appear in any line.
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    // The first poll finds no tunnel: the connection stays Connecting.
    ASSERT_TRUE(waitUntil([this] { return interfaces->reads >= 1; }));
    EXPECT_EQ(app->connectionState(), Connecting);
}

TEST_F(TunnelTest, PressInConnectingOnlyClearsTheLogView)
{
    installOpenVpn(OpenVpnStub::KeepsRunning);
    launch();
    fill("de.vpn.example.test", "alice", "s3cret");
    press();
    ASSERT_TRUE(waitUntil([this] { return openVpnRuns(); }));
    // Taken before the fields change, to be compared with the files after the second press.
    const std::string configWritten = readFile(app->configPath());
    const std::string credentialsWritten = readFile(app->credentialsPath());

    app->logUi()->setString("OpenVPN output");
    app->configUi()->setString("changed\n");
    // Every field gets a new value, the port segment included, so anything the second press wrote
    // or selected again would show below.
    fill("other.vpn.example.test", "bob", "other", 1);
    press();

    EXPECT_EQ(app->logUi()->string(), "");
    EXPECT_EQ(app->connectionState(), Connecting);
    EXPECT_EQ(app->toggleConnect()->title(), "");
    EXPECT_EQ(app->statusLabel()->stringValue(), "Connecting . . .");
    // Still the one call from the first press: a press in Connecting does not end the run.
    EXPECT_EQ(killCalls().size(), 1u);
    EXPECT_TRUE(openVpnRuns());
    EXPECT_EQ(readFile(app->configPath()), configWritten);
    EXPECT_EQ(readFile(app->credentialsPath()), credentialsWritten);
    EXPECT_EQ(app->selectedServer(), "de.vpn.example.test");
    EXPECT_EQ(app->selectedPort(), "1194");
}

struct PortCase {
    int segment;
    const char* port;
};

void PrintTo(const PortCase& c, std::ostream* out)
{
    *out << c.port;
}

class PortSegment : public TunnelTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortSegment, GivesThePortOpenVpnIsStartedWith)
{
    installOpenVpn(OpenVpnStub::EndsAtOnce);
    launch();
    fill("de.vpn.example.test", "alice", "pw", GetParam().segment);
    press();
    EXPECT_EQ(app->selectedPort(), GetParam().port);
    // Idle is reached only after the stub has ended, so its recordings are complete.
    ASSERT_TRUE(waitUntilIdle());
    const std::vector<std::string> arguments = openVpnArguments();
    // An ASSERT, because the indexing below needs the element to exist. Index 2 is the port, after
    // "--remote" and the server.
    ASSERT_EQ(arguments.size(), 8u);
    EXPECT_EQ(arguments[2], GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Segments, PortSegment, ::testing::Values(PortCase{0, "1194"}, PortCase{1, "5000"}),
                         [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.port); });

TEST_F(TunnelTest, EmptyAccountGivesAFileOfOneLineFeedOnlyItsOwnerMayRead)
{
    installOpenVpn(OpenVpnStub::EndsAtOnce);
    launch();
    fill("de.vpn.example.test", "", "");
    press();
    ASSERT_TRUE(waitUntilIdle());
    // With an empty user name and password only the separating line feed is left.
    EXPECT_EQ(credentialsSeen(), "\n");
    EXPECT_EQ(credentialsModeSeen(), "600");
}

TEST_F(TunnelTest, ServerTextWithSpacesAndShellCharactersTravelsAsOneArgument)
{
    installOpenVpn(OpenVpnStub::EndsAtOnce);
    launch();
    // If a shell ever read this text, the semicolon would end the command and touch would create
    // the file checked for below.
    const std::string server = "my host; touch '" + recording("shell-ran").string() + "' $(id)";
    fill(server, "alice", "pw");
    press();
    ASSERT_TRUE(waitUntilIdle());
    const std::vector<std::string> arguments = openVpnArguments();
    ASSERT_EQ(arguments.size(), 8u);
    EXPECT_EQ(arguments[1], server);
    EXPECT_FALSE(exists(recording("shell-ran")));
}

TEST_F(TunnelTest, RunThatEndsReturnsToReadyAndRemovesTheCredentialsFile)
{
    installOpenVpn(OpenVpnStub::EndsAtOnce);
    launch();
    fill("de.vpn.example.test", "alice", "pw");
    press();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(app->toggleConnect()->title(), "Connect");
    EXPECT_EQ(app->statusLabel()->stringValue(), "Ready");
    // This is the copy the stub took while it ran; the file itself must be gone by now.
    EXPECT_EQ(credentialsSeen(), "alice\npw");
    EXPECT_FALSE(exists(app->credentialsPath()));
    // The stand-in's output reached the log view through the runner.
    EXPECT_NE(app->logUi()->string().find("OpenVPN stand-in started"), std::string::npos);
}

TEST_F(TunnelTest, MissingOpenVpnGivesReadyAgainAndThePollCycleStopsAtItsFirstPoll)
{
    installOpenVpn(OpenVpnStub::Missing);
    launch();
    fill("de.vpn.example.test", "alice", "pw");
    press();
    // The failed start is not shown yet: the way back to Idle goes through the main loop, which
    // waitUntilIdle runs.
    EXPECT_EQ(app->statusLabel()->stringValue(), "Connecting . . .");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(app->toggleConnect()->title(), "Connect");
    EXPECT_EQ(app->statusLabel()->stringValue(), "Ready");
    const std::string errors = platform.standardError->text();
    EXPECT_NE(errors.find("Unable to find " + app->openvpnPath()), std::string::npos) << errors;

    // The first poll was asked for one second after the press; it finds
    // Idle and schedules no other.
    EXPECT_EQ(platform.mainLoop->delays().front(), std::chrono::milliseconds(1000));
    EXPECT_TRUE(waitUntil([this] { return platform.mainLoop->pendingDelayedCalls() == 0; }, std::chrono::seconds(5)));
    const int settled = interfaces->reads;
    // The condition never holds, so this just runs the main loop for 1.5 seconds, longer than the
    // one-second poll delay. A poll still scheduled would come due in that time.
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(interfaces->reads, settled);
    EXPECT_EQ(platform.mainLoop->pendingDelayedCalls(), 0);
    EXPECT_FALSE(exists(app->credentialsPath()));
}

TEST_F(TunnelTest, PressesThatLeaveIdleWhileAPollIsPendingShareItsCycle)
{
    // OpenVPN missing: every press is back in Idle at once, well within the
    // second before its cycle's poll.
    installOpenVpn(OpenVpnStub::Missing);
    launch();
    fill("de.vpn.example.test", "alice", "pw");
    for (int press = 0; press < 5; ++press) {
        this->press();
        ASSERT_TRUE(waitUntilIdle());
        // Each press leaves Idle and returns while the first press's poll is still waiting; a
        // second cycle would make this 2.
        EXPECT_EQ(platform.mainLoop->pendingDelayedCalls(), 1) << press;
    }
    // One entry for five presses: only the first asked for a delayed call.
    EXPECT_EQ(platform.mainLoop->delays(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
    // The one pending poll finds Idle and ends the cycle.
    EXPECT_TRUE(waitUntil([this] { return platform.mainLoop->pendingDelayedCalls() == 0; }, std::chrono::seconds(5)));
    // A poll that finds Idle ends before it reads the interface list.
    EXPECT_EQ(interfaces->reads, 0);
}

struct RefusedCase {
    const char* name;
    const char* server;
    const char* username;
    const char* password;
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedPress : public TunnelTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPress, LogsOneLineStartsNothingAndStaysReady)
{
    installOpenVpn(OpenVpnStub::EndsAtOnce);
    launch();
    // The file and the view hold different texts, so an unchanged file shows that the refused
    // press did not write the configuration.
    const std::string configBefore = "client\n";
    {
        std::ofstream(app->configPath()) << configBefore;
    }
    app->configUi()->setString("client\nup /bin/sh\n");
    fill(GetParam().server, GetParam().username, GetParam().password);
    // Drops the lines logged by the launch, so that the count below covers the press alone.
    platform.log.clear();
    press();

    EXPECT_EQ(platform.log.lines().size(), 1u);
    for (const std::string& line : platform.log.lines()) {
        EXPECT_EQ(line.find(GetParam().password), std::string::npos) << line;
        EXPECT_EQ(line.find(GetParam().username), std::string::npos) << line;
    }
    EXPECT_EQ(app->connectionState(), Idle);
    EXPECT_EQ(app->toggleConnect()->title(), "Connect");
    EXPECT_EQ(app->statusLabel()->stringValue(), "Ready");
    // Longer than the 1000 milliseconds before a first poll, so a poll cycle or a late start would
    // show in the checks that follow.
    waitUntil([] { return false; }, std::chrono::milliseconds(1300));
    EXPECT_TRUE(platform.calls().empty());
    EXPECT_FALSE(exists(recording("openvpn.args")));
    EXPECT_FALSE(exists(app->credentialsPath()));
    EXPECT_EQ(readFile(app->configPath()), configBefore);
    EXPECT_EQ(interfaces->reads, 0);
}

// Two cases have a server that starts with a hyphen, two have a line feed in the account. "alice"
// followed by a line feed and "--up" would spill into the password's line of the credentials file.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedPress,
    ::testing::Values(RefusedCase{"ServerReadAsOption", "--up", "alice", "pw"},
                      RefusedCase{"ServerWithLeadingHyphen", "-x.vpn.example.test", "alice", "pw"},
                      RefusedCase{"LineFeedInUserName", "de.vpn.example.test", "alice\n--up", "pw"},
                      RefusedCase{"LineFeedInPassword", "de.vpn.example.test", "alice", "pw\nsecond"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(TunnelTest, ConfigurationThatCannotBeWrittenIsLoggedAndTheConnectionGoesAhead)
{
    installOpenVpn(OpenVpnStub::EndsAtOnce);
    launch();
    // A folder with something in it stands at the configuration path, so the file cannot be put
    // there.
    fs::create_directories(fs::path(app->configPath()) / "in-the-way");
    fill("de.vpn.example.test", "alice", "pw");
    press();
    EXPECT_TRUE(platform.log.contains("Error writing config: "));
    EXPECT_TRUE(platform.log.contains(app->configPath()));
    ASSERT_TRUE(waitUntilIdle());
    // The run still gets its full argument list, including the path of the configuration that
    // could not be written.
    EXPECT_EQ(openVpnArguments().size(), 8u);
    EXPECT_EQ(credentialsSeen(), "alice\npw");
}

TEST_F(TunnelTest, WithoutAPrivateFolderThePasswordIsWrittenNowhere)
{
    installOpenVpn(OpenVpnStub::EndsAtOnce);
    // Cleared before the launch, so both the launch and the press have to do without the folder.
    platform.folders->temporary.clear();
    launch();
    fill("de.vpn.example.test", "alice", "pw");
    press();
    EXPECT_TRUE(platform.log.contains("no private folder"));
    EXPECT_EQ(app->connectionState(), Idle);
    EXPECT_EQ(app->statusLabel()->stringValue(), "Ready");
    // Not even the kill command was run: the press gives up before it touches any process.
    EXPECT_TRUE(platform.calls().empty());
    EXPECT_FALSE(exists(app->credentialsPath()));
}

TEST_F(TunnelTest, TerminationWhileConnectingEndsOpenVpnAndRemovesTheCredentialsFile)
{
    installOpenVpn(OpenVpnStub::KeepsRunning);
    launch();
    fill("de.vpn.example.test", "alice", "pw");
    press();
    ASSERT_TRUE(waitUntil([this] { return openVpnRuns(); }));
    ASSERT_TRUE(exists(app->credentialsPath()));

    // Called directly, with no main loop running in between, so the kill and the removal of the
    // file must be finished when it returns.
    app->applicationWillTerminate();
    // The kill command returns only once OpenVPN has ended.
    EXPECT_EQ(killCalls().size(), 2u);
    EXPECT_FALSE(openVpnRuns());
    EXPECT_FALSE(exists(app->credentialsPath()));
    // Only the state change still needs the main loop.
    EXPECT_TRUE(waitUntilIdle());
}

TEST_F(TunnelTest, TerminationInIdleRunsNothing)
{
    installOpenVpn(OpenVpnStub::EndsAtOnce);
    launch();
    app->applicationWillTerminate();
    // With no run to end, termination does not call the kill command, unlike a press in Idle.
    EXPECT_TRUE(platform.calls().empty());
}

TEST_F(TunnelTest, LaunchRemovesCredentialsFilesOfEarlierRunsOnly)
{
    const fs::path folder = platform.folders->temporary;
    for (const char* name : {"787000000000", "787000000001.part-aB3dE9", "notes", "12a", "787000000002.part-x"})
        writeFile(folder / name, "alice\npw");
    launch();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"12a", "787000000002.part-x", "notes"}));
}

}  // namespace
}  // namespace tunnelry::test
