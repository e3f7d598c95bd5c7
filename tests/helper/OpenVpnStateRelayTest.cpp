// The helper's end of OpenVPN's management interface: without root, the
// socket in a folder of its own that the configuration's copy names, the
// one connection it takes, and what of the interface's lines reaches the
// program; as root, the real helper, layer, OpenVPN client and server in
// namespaces of the test's own, with the program's side run as an
// ordinary user.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "E2eNamespace.h"
#include "OpenVpnTestServer.h"
#include "TestCore.h"
#include "helper/OpenVpnRunFiles.h"
#include "helper/OpenVpnStateRelay.h"
#include "protocol/HelperProtocol.h"
#include "protocol/OpenVpnState.h"
#include "platform/posix/InstallLayout.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

namespace tunnelry::test {
namespace {

using helper::OpenVpnState;
using helper::OpenVpnStateRelay;

// A connection to the relay's socket, as OpenVPN's management client makes it.
UniqueFd connectTo(const std::string& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return UniqueFd();
    return fd;
}

// The program's end of the helper's main socket, and the helper's.
struct ProgramSocket {
    ProgramSocket()
    {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
        program.reset(pair[0]);
        helper.reset(pair[1]);
    }
    // The states that have arrived, without waiting for more.
    std::vector<OpenVpnState> received() const
    {
        std::vector<OpenVpnState> states;
        for (;;) {
            pollfd ready{program.get(), POLLIN, 0};
            if (::poll(&ready, 1, 0) != 1)
                return states;
            const std::optional<helper::Message> message = helper::receiveMessage(program.get());
            if (!message)
                return states;
            if (const std::optional<OpenVpnState> state = helper::decodeStateMessage(message->bytes))
                states.push_back(*state);
        }
    }
    UniqueFd program;
    UniqueFd helper;
};

// The helper's loop for the relay alone: it takes what comes until done
// holds or the relay has nothing left to watch, for ten seconds at most.
void serve(OpenVpnStateRelay& relay, int program, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !done() && relay.descriptor() >= 0) {
        pollfd ready{relay.descriptor(), POLLIN, 0};
        if (::poll(&ready, 1, 100) == 1)
            relay.ready(program);
    }
}

bool exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

TEST(OpenVpnStateRelay, TheConfigurationsCopyNamesASocketInAFolderOfItsOwnThatOnlyTheHelperMayEnter)
{
    TempFolder place;
    writeFile(place.path() / "credentials", "alice\nsecret\n", 0600);
    std::string folder;
    {
        const std::unique_ptr<OpenVpnStateRelay> relay = OpenVpnStateRelay::open(place.path().string());
        ASSERT_NE(relay, nullptr) << std::strerror(errno);
        folder = relay->folder();
        EXPECT_EQ(fs::path(relay->socketPath()).parent_path(), fs::path(folder));
        EXPECT_EQ(fs::path(folder).parent_path(), place.path());
        struct stat status {};
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(status.st_uid, ::geteuid());
        ASSERT_EQ(::lstat(relay->socketPath().c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));

        const auto copied = [&](const std::string& configuration) {
            writeFile(place.path() / "client.conf", configuration);
            auto sealed = helper::sealRunFiles({.kextPath = {},
                                                .configPath = (place.path() / "client.conf").string(),
                                                .credentialsPath = (place.path() / "credentials").string()},
                                               ::geteuid(), {}, relay->directives());
            if (const std::string* refusal = std::get_if<std::string>(&sealed))
                return *refusal;
            const helper::SealedRunFiles& files = std::get<helper::SealedRunFiles>(sealed);
            return readFile(helper::descriptorPath(files.configuration.get())) + (files.added ? "(added)" : "");
        };
        EXPECT_EQ(copied("client\ndev tun\nverb 3\n"),
                  "client\ndev tun\nverb 3\nmanagement " + relay->socketPath() + " unix\nmanagement-client\n(added)");
        // An OpenVPN that leaves for a daemon of its own is not relayed.
        EXPECT_EQ(copied("client\ndev tun\ndaemon\n"), "client\ndev tun\ndaemon\n");
    }
    // A run that never got as far as OpenVPN's connection leaves nothing.
    EXPECT_FALSE(exists(folder));
}

// A process that is not the OpenVPN the relay was started for is shut out,
// and the socket waits on; the OpenVPN's own connection (here that of a
// process below it) is taken, told "state on", and leaves no name behind.
TEST(OpenVpnStateRelay, TakesOnlyTheConnectionOfTheStartedOpenVpnAndThenLeavesNoSocketToReach)
{
    TempFolder place;
    const std::unique_ptr<OpenVpnStateRelay> relay = OpenVpnStateRelay::open(place.path().string());
    ASSERT_NE(relay, nullptr);
    ProgramSocket socket;
    ChildProcess other({"/bin/sleep", "30"}, {}, place.path() / "sleep.stderr");
    relay->started(other.pid());
    const UniqueFd stranger = connectTo(relay->socketPath());
    ASSERT_TRUE(stranger);
    const auto shutOut = [&stranger] {
        pollfd ended{stranger.get(), POLLIN, 0};
        return ::poll(&ended, 1, 0) == 1;
    };
    serve(*relay, socket.helper.get(), shutOut);
    char byte;
    EXPECT_EQ(::recv(stranger.get(), &byte, 1, MSG_DONTWAIT), 0) << "a stranger's connection was not closed";
    EXPECT_TRUE(exists(relay->socketPath()));

    relay->started(::getpid());
    const std::string path = relay->socketPath();
    const pid_t below = ::fork();
    if (below == 0) {
        const UniqueFd management = connectTo(path);
        char said[16] = {};
        const bool told = management && posix::readAll(management.get(), said, 9) == 9 &&
                          std::string(said) == "state on\n";
        const bool wrote =
            posix::writeAll(management.get(), ">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.2,127.0.0.1,1194,,\n");
        ::_exit(told && wrote ? 0 : 1);
    }
    serve(*relay, socket.helper.get(), [] { return false; });
    int status = 0;
    ASSERT_EQ(::waitpid(below, &status, 0), below);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process below OpenVPN was not told state on";
    EXPECT_EQ(socket.received(), std::vector<OpenVpnState>{OpenVpnState::Connected});
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(relay->folder()));
    EXPECT_FALSE(connectTo(path)) << "a second connection was taken";
    EXPECT_EQ(relay->descriptor(), -1);
}

// OpenVPN as the relay's own process, connected and told "state on".
struct ConnectedRelay {
    ConnectedRelay()
    {
        relay = OpenVpnStateRelay::open(place.path().string());
        if (!relay)
            return;
        relay->started(::getpid());
        management = connectTo(relay->socketPath());
        serve(*relay, socket.helper.get(), [this] { return relay->descriptor() != -1 && !exists(relay->socketPath()); });
        char said[9];
        told = management && posix::readAll(management.get(), said, sizeof said) == sizeof said;
    }
    TempFolder place;
    std::unique_ptr<OpenVpnStateRelay> relay;
    ProgramSocket socket;
    UniqueFd management;
    bool told = false;
};

TEST(OpenVpnStateRelay, OnlyStateLinesReachTheProgramInOrderAndALineWithoutEndIsDroppedWhole)
{
    ConnectedRelay connected;
    ASSERT_TRUE(connected.told);
    std::thread openVpn([fd = connected.management.get()] {
        posix::writeAll(fd, ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n"
                            "SUCCESS: real-time state notification set to ON\r\n"
                            ">LOG:1700000000,I,Initialization Sequence Completed\r\n"
                            ">PASSWORD:Need 'Auth' username/password\r\n"
                            ">STATE:1700000001,RECONNECTING,SIGUSR1,,,,,\r\n"
                            ">STATE:17000x0002,CONNECTED,SUCCESS,,,,,\r\n"
                            ">STATE:1700000002,CONNECTEDX,SUCCESS,,,,,\r\n");
        // A megabyte that never ends its line, with a state line's words in
        // it, then the end of that line and real state lines.
        const std::string flood(64 * 1024, 'x');
        posix::writeAll(fd, ">STATE:1700000003,CONNECTED,");
        for (int i = 0; i < 16; ++i)
            posix::writeAll(fd, flood);
        posix::writeAll(fd, "\n>STATE:1700000004,WAIT,,,,,,\n>STATE:1700000005,CONNECTED,SUCCESS,10.8.0.2,,,,\n");
        ::shutdown(fd, SHUT_WR);
    });
    serve(*connected.relay, connected.socket.helper.get(), [] { return false; });
    openVpn.join();
    EXPECT_EQ(connected.socket.received(),
              (std::vector<OpenVpnState>{OpenVpnState::Reconnecting, OpenVpnState::Wait, OpenVpnState::Connected}));
    EXPECT_EQ(connected.relay->descriptor(), -1) << "the end of OpenVPN's connection was not seen";
}

TEST(OpenVpnStateRelay, AProgramThatDoesNotReadLosesStatesAndNeverHoldsTheRelayUp)
{
    ConnectedRelay connected;
    ASSERT_TRUE(connected.told);
    constexpr int kLines = 20000;
    std::thread openVpn([fd = connected.management.get()] {
        for (int i = 0; i < kLines; ++i)
            posix::writeAll(fd, ">STATE:1700000000,RECONNECTING,SIGUSR1,,,,,\n");
        ::shutdown(fd, SHUT_WR);
    });
    // The program's end is never read while OpenVPN writes.
    serve(*connected.relay, connected.socket.helper.get(), [] { return false; });
    openVpn.join();
    ASSERT_EQ(connected.relay->descriptor(), -1) << "the relay stopped before OpenVPN's end";
    const std::size_t kept = connected.socket.received().size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, static_cast<std::size_t>(kLines));
}


// --- As root: the real helper and OpenVPN ------------------------------------

// The OpenVPN clients of the test's PID namespace (the server runs under a
// name of its own).
std::vector<pid_t> openVpnClients()
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos && readFile(entry.path() / "comm") == "openvpn\n")
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// The relay's folders that are still there.
std::vector<std::string> relayFolders()
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(helper::kStateRelayBase))
        if (entry.path().filename().string().starts_with("tunnelry-state-"))
            found.push_back(entry.path().string());
    return found;
}

// The configuration that OpenVPN reads: the helper's sealed copy, as
// root sees it through /proc.
std::string configurationOf(pid_t openVpn)
{
    const std::string line = readFile("/proc/" + std::to_string(openVpn) + "/cmdline");
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < line.size();) {
        const std::size_t end = line.find('\0', start);
        arguments.push_back(line.substr(start, end - start));
        start = end == std::string::npos ? line.size() : end + 1;
    }
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "--config" && arguments[i + 1].starts_with("/proc/self/fd/"))
            return readFile("/proc/" + std::to_string(openVpn) + "/fd/" + arguments[i + 1].substr(14));
    return {};
}

std::size_t occurrences(const std::string& text, const std::string& fragment, std::size_t from = 0)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment, from); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

// A soft restart of a connected OpenVPN that says nothing on its standard
// output (verb 0), run by the real helper for a program of an ordinary
// user: the program's layer is told RECONNECTING and CONNECTED again as
// OpenVPN goes through them, and the management socket is gone once
// OpenVPN is in, and after the run.
TEST(OpenVpnStateRelayAsRoot, ASoftRestartIsToldAsItHappensAndTheManagementSocketIsGoneOnceConnected)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the real helper, OpenVPN client and server in namespaces of the test's own";
    ASSERT_TRUE(insideE2eNamespace()) << "the end-to-end main did not enter a namespace of its own";
    using namespace std::chrono_literals;
    constexpr uid_t kUser = 61876;
    TempFolder scratch;
    // Mounts of this test's own mount namespace, which end with it: root's
    // runtime folder, where the helper makes the relay's folders, and the
    // place of the set-user-ID stand-in for pkexec and the user's files.
    struct Mount {
        fs::path path;
        ~Mount() { runCommand({"/usr/bin/umount", "-l", path.string()}); }
    };
    ASSERT_EQ(runCommand({"/usr/bin/mount", "-t", "tmpfs", "-o", "mode=0755", "tunnelry-test-run",
                          helper::kStateRelayBase})
                  .status,
              0);
    const Mount run{helper::kStateRelayBase};
    ::chmod(scratch.path().c_str(), 0755);
    const Mount place{scratch.path() / "place"};
    fs::create_directory(place.path);
    ASSERT_EQ(runCommand({"/usr/bin/mount", "-t", "tmpfs", "-o", "mode=0700", "tunnelry-test-relay",
                          place.path.string()})
                  .status,
              0);

    TempFolder serverFolder;
    OpenVpnTestServer server(serverFolder.path().string(), "demo", "secret");
    ASSERT_TRUE(server.start(1194, 8)) << server.logText(1194);

    const fs::path elevation = place.path / "approved-pkexec";
    const fs::path client = place.path / "root-side-client";
    fs::copy_file(TUNNELRY_APPROVED_PKEXEC, elevation);
    ::chmod(elevation.c_str(), 04755);
    fs::copy_file(TUNNELRY_ROOT_SIDE_CLIENT_PATH, client);
    ::chmod(client.c_str(), 0755);
    const fs::path config = place.path / "client.conf";
    const fs::path credentials = place.path / "credentials";
    writeFile(config, "client\ndev tun\nnobind\nconnect-retry 1\nauth-retry none\nverb 0\n" + server.inlineCaBlock() +
                          "verify-x509-name " + OpenVpnTestServer::kServerName + " name\n");
    writeFile(credentials, "demo\nsecret\n", 0600);
    for (const fs::path& path : {place.path, config, credentials})
        ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);

    const std::string openvpn =
        posix::openvpnPathUnder(fs::path(TUNNELRY_REAL_HELPER_PATH).parent_path().parent_path().parent_path().string());
    const std::string user = std::to_string(kUser);
    const fs::path said = scratch.path() / "program.out";
    ChildProcess program({"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--",
                          client.string(), elevation.string(), TUNNELRY_REAL_HELPER_PATH,
                          (place.path / "tun.kext").string(), config.string(), credentials.string(), openvpn,
                          "--remote", "127.0.0.1", "1194", "tcp", "--config", config.string(), "--auth-user-pass",
                          credentials.string()},
                         {"PATH=/usr/bin:/bin"}, said, said);
    const auto toldSince = [&](std::size_t from, const char* state) {
        return occurrences(readFile(said), std::string("openvpn state: ") + state + "\n", from);
    };
    ASSERT_TRUE(pollUntil([&] { return toldSince(0, "CONNECTED") == 1; }, 60s))
        << readFile(said) << server.logText(1194);
    const std::vector<pid_t> clients = openVpnClients();
    ASSERT_EQ(clients.size(), 1u);
    const std::string configuration = configurationOf(clients.front());
    EXPECT_NE(configuration.find(std::string("\nmanagement ") + helper::kStateRelayBase + "/tunnelry-state-"),
              std::string::npos)
        << configuration;
    EXPECT_NE(configuration.find("\nmanagement-client\n"), std::string::npos) << configuration;
    EXPECT_EQ(relayFolders(), std::vector<std::string>{}) << "the management socket outlived OpenVPN's connection";

    const std::size_t before = readFile(said).size();
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(clients.front(), SIGUSR1), 0);
    ASSERT_TRUE(pollUntil([&] { return toldSince(before, "CONNECTED") == 1; }, 30s))
        << readFile(said) << server.logText(1194);
    std::cout << "[relay] connected again "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted)
                     .count()
              << " ms after the soft restart\n";
    const std::string afterRestart = readFile(said).substr(before);
    const std::size_t reconnecting = afterRestart.find("openvpn state: RECONNECTING\n");
    EXPECT_NE(reconnecting, std::string::npos) << afterRestart;
    EXPECT_LT(reconnecting, afterRestart.find("openvpn state: CONNECTED\n")) << afterRestart;

    EXPECT_TRUE(program.stop(30s).has_value());
    EXPECT_TRUE(pollUntil([] { return openVpnClients().empty(); }, 10s));
    EXPECT_TRUE(pollUntil([] { return relayFolders().empty(); }, 10s)) << relayFolders().front();
}

}  // namespace
}  // namespace tunnelry::test
