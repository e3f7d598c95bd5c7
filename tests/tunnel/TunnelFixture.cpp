// The real window and controller for the tunnel tests, with recording stubs.
#include "TunnelFixture.h"

#include <csignal>
#include <sstream>

#include "app/MainInterfaceConnections.h"

#include <algorithm>

namespace tunnelry::test {

void TunnelTest::SetUp()
{
    auto counting = std::make_unique<CountingInterfaceList>();
    interfaces = counting.get();
    platform.interfaces = std::move(counting);
    config = testConfig(platform);
    window = std::make_unique<platform::QtMainInterface>();
    app = connectMainInterface(*window, *config, platform.platform());
    // The real killall would reach beyond the test; this one ends only the
    // test's own stand-in.
    // A number in a file may name another process once the stand-in has
    // ended, so it is signalled only while it is still the stand-in.
    const std::string pidFile = recording("openvpn.pid").string();
    platform.recordingStub("killall", "p=$(cat '" + pidFile + "' 2>/dev/null) && [ \"$(tr '\\0' ' ' < /proc/$p/cmdline "
                                      "2>/dev/null)\" = '" + std::string(kStandInCommand) + " ' ] && kill \"$p\"\nexit 0\n");
}

void TunnelTest::TearDown()
{
    if (openVpnRuns())
        endOpenVpn();
    // A run still going would outlive its controller.
    EXPECT_TRUE(waitUntil([this] { return app->connectionState() == Idle; }, std::chrono::seconds(20)));
    // A pending poll must not find the controller gone.
    waitUntil([] { return false; }, std::chrono::milliseconds(1100));
    app.reset();
}

void TunnelTest::installOpenVpn(OpenVpnStub kind)
{
    if (kind == OpenVpnStub::Missing)
        return;
    const fs::path path = platform.folders->resources / "openvpn";
    // $8 is the file after --auth-user-pass.
    std::string body = "printf '%s\\0' \"$@\" > '" + recording("openvpn.args").string() + "'\n" +
                       "cat \"$8\" > '" + recording("credentials.seen").string() + "'\n" +
                       "stat -c %a \"$8\" > '" + recording("credentials.mode").string() + "'\n" +
                       "echo 'OpenVPN stand-in started'";
    if (kind == OpenVpnStub::KeepsRunning)
        body += "\necho $$ > '" + recording("openvpn.pid").string() + "'\nexec " + std::string(kStandInCommand);
    writeScript(path, body, 0700);
}

void TunnelTest::launch()
{
    app->applicationWillFinishLaunching();
    app->applicationDidFinishLaunching();
    app->configUi()->setString("client\ndev tun\n");
}

void TunnelTest::fill(const std::string& server, const std::string& username, const std::string& password,
                      int segment)
{
    app->serverSelect()->setStringValue(server);
    app->usernameUi()->setStringValue(username);
    app->passwordUi()->setStringValue(password);
    app->portUi()->setSelectedSegment(segment);
}

// The stand-in's process id, while that process is still the stand-in.
std::optional<pid_t> TunnelTest::standInProcess() const
{
    const std::string pid = readFile(recording("openvpn.pid"));
    if (pid.empty())
        return std::nullopt;
    std::string commandLine = readFile("/proc/" + std::to_string(std::stoi(pid)) + "/cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    if (commandLine != std::string(kStandInCommand) + " ")
        return std::nullopt;
    return std::stoi(pid);
}

void TunnelTest::endOpenVpn()
{
    if (const std::optional<pid_t> pid = standInProcess())
        ::kill(*pid, SIGTERM);
    waitUntilIdle();
}

std::vector<std::string> TunnelTest::openVpnArguments() const
{
    std::vector<std::string> arguments;
    std::istringstream in(readFile(recording("openvpn.args")));
    for (std::string argument; std::getline(in, argument, '\0');)
        arguments.push_back(argument);
    return arguments;
}

std::string TunnelTest::credentialsSeen() const
{
    return readFile(recording("credentials.seen"));
}

std::string TunnelTest::credentialsModeSeen() const
{
    std::string mode = readFile(recording("credentials.mode"));
    if (!mode.empty() && mode.back() == '\n')
        mode.pop_back();
    return mode;
}

bool TunnelTest::openVpnRuns() const
{
    return standInProcess().has_value();
}

std::vector<std::string> TunnelTest::killCalls() const
{
    std::vector<std::string> kills;
    for (const std::string& call : platform.calls())
        if (call.rfind("killall", 0) == 0)
            kills.push_back(call);
    return kills;
}

}  // namespace tunnelry::test
