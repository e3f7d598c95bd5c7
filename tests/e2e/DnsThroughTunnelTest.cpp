// Name lookups through the tunnel: the real OpenVPN server, in a network
// namespace of its own behind a veth pair, pushes a name server that a real
// dnsmasq serves at the server's end of the tunnel; the real OpenVPN client
// runs tunnelry-dns as its up and down script. /etc/resolv.conf is a file of
// the test's own, bind-mounted in the test's own mount namespace, and the
// "local network's" resolver is a second dnsmasq on loopback that must see
// no query while the tunnel is up. After Disconnect, after OpenVPN is
// killed, and after the program is killed and started again, the file is
// byte for byte what it was. A second session's program runs as a user of
// the test's own, with the real helper behind a stand-in for pkexec.
// The same runs go through the real systemd-resolved too, on a system bus of
// the test's own: the tunnel device's setting is there while connected, and
// afterwards it is gone and the machine's own name server answers again.
#include <QApplication>
#include <QPushButton>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "E2eNamespace.h"
#include "HeldNetworkNamespace.h"
#include "LabServers.h"
#include "OpenVpnTestServer.h"
#include "ProgramRun.h"
#include "ProviderClientConfig.h"
#include "ShellCommands.h"
#include "TestSupport.h"
#include "UserInstallation.h"
#include "app/MainInterfaceConnections.h"
#include "desktop/DesktopCompanion.h"
#include "platform/linux/LinuxInterfaceList.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUsername = "alice";
constexpr const char* kPassword = "s3cret pass";
constexpr const char* kServerAddress = "172.31.250.2";  // the server's end of the veth pair
constexpr const char* kTunnelName = "only-through-the-tunnel.test";
constexpr const char* kTunnelNameAddress = "10.8.0.99";
// What the "local network" gave this machine: comments, an option, and no
// final line feed, so that a restore that is not byte for byte shows.
constexpr const char* kOriginalResolverFile =
    "# the local network's resolver, as the test's own file\nnameserver 127.0.0.77\noptions timeout:1 attempts:1";
// With systemd-resolved the file names its stub, and the local network's
// server is resolved's global one; a name that only that server knows shows
// that it answers again.
constexpr const char* kStubResolverFile = "nameserver 127.0.0.53\noptions edns0 trust-ad\n";
constexpr const char* kLocalName = "only-on-the-local-network.test";
constexpr const char* kLocalNameAddress = "127.0.0.88";

// A dnsmasq of the test's own, its pid and queries in files named after it.
std::string dnsmasq(const fs::path& folder, const std::string& name, const std::string& address,
                    const std::string& extra)
{
    return dnsmasqCommand(address, folder / (name + ".pid"), extra, folder / (name + ".log"));
}

struct PushCase {
    const char* name;
    const char* options;  // the server's --push options
};

void PrintTo(const PushCase& c, std::ostream* out)
{
    *out << c.name;
}

const PushCase kDhcpOption{"DhcpOption", "--push 'dhcp-option DNS 10.8.0.1' --push 'dhcp-option DOMAIN tunnel.test'"};
const PushCase kDnsOption{"DnsOption", "--push 'dns server 1 address 10.8.0.1' --push 'dns search-domains tunnel.test'"};

enum class Resolver { File, Resolved };

class DnsThroughTunnel : public ::testing::Test {
protected:
    void setUpWith(const PushCase& push, Resolver resolver = Resolver::File)
    {
        TUNNELRY_NEEDS_ROOT_IN_OWN_NAMESPACE(
            "OpenVPN, dnsmasq and a resolver file of its own in namespaces of its own");
        const fs::path files = folder_.path();
        resolved_ = resolver == Resolver::Resolved;
        originalFile_ = resolved_ ? kStubResolverFile : kOriginalResolverFile;
        // Mounts of this test's own mount namespace only: the resolver file
        // and the folder where tunnelry-dns keeps what it replaced.
        mountTmpfs("tunnelry-test-state", fs::path(TUNNELRY_DNS_STATE_FOLDER).parent_path());
        resolverFile_ = files / "resolv.conf";
        std::ofstream(resolverFile_, std::ios::binary) << originalFile_;
        bindMount(resolverFile_, "/etc/resolv.conf");
        if (resolved_) {
            startResolved();
            if (IsSkipped() || HasFatalFailure())
                return;
        }
        run(dnsmasq(files, "local", "127.0.0.77",
                    resolved_ ? std::string("--address=/") + kLocalName + "/" + kLocalNameAddress : ""));

        // The server's network namespace, joined to this one by a veth pair.
        server_ = std::make_unique<OpenVpnTestServer>(serverFolder_.path().string(), kUsername, kPassword);
        serverSide_.emplace();
        ASSERT_TRUE(serverSide_->held());
        run(serverSide_->vethTo("tnyA", "tnyB"));
        run("ip addr add 172.31.250.1/30 dev tnyA && ip link set tnyA up");
        run(serverSide_->in(std::string("sh -c 'ip link set lo up && ip addr add ") + kServerAddress +
                            "/30 dev tnyB && ip link set tnyB up'"));
        server_->setLocalAddress(kServerAddress);
        server_->setExtraOptions(push.options);
        ASSERT_TRUE(startServerIn(*serverSide_, *server_, 1194, 8)) << server_->logText(1194);
        run(serverSide_->in(dnsmasq(files, "tunnel", "10.8.0.1",
                                    std::string("--address=/") + kTunnelName + "/" + kTunnelNameAddress)));

        // The program's resources as a provider ships them, with the
        // server's CA inline, and its tunnelry-dns as the up/down script.
        const std::string shipped = readFile(TUNNELRY_BUILD_RESOURCES "/client.conf");
        ASSERT_NE(shipped.find("\nup " TUNNELRY_DNS_COMMAND "\n"), std::string::npos) << shipped;
        clientConfig_ = providerClientConfig(shipped, *server_);
        // Before the platform is handed over: it sets the interface list.
        const Config config = providerRunConfig(platform_, clientConfig_);
        app_ = connectMainInterface(window_, config, platform_.platform());
        auto& button = dynamic_cast<platform::QtButton&>(*window_.controls().toggleConnect);
        button_ = button.button();
        companion_ = std::make_unique<desktop::DesktopCompanion>(*app_, window_.windowWidget(), button_,
                                                                 platform_.log, TUNNELRY_DNS_COMMAND);
        app_->applicationWillFinishLaunching();
        app_->applicationDidFinishLaunching();
        companion_->launched();
    }

    // The real systemd-resolved as Debian ships it, unpacked by ./test, with
    // everything it reaches of its own: /run/systemd and /run/dbus on
    // mounts of this namespace, a system bus whose policy lets it own
    // org.freedesktop.resolve1, its user in a passwd of this namespace,
    // resolvectl where tunnelry-dns looks for it, and 127.0.0.77 (the local
    // dnsmasq) as its global server.
    void startResolved()
    {
        const fs::path root = TUNNELRY_RESOLVED_ROOT;
        const fs::path daemon = root / "lib/systemd/systemd-resolved";
        if (::access(daemon.c_str(), X_OK) != 0 || ::access((root / "usr/bin/resolvectl").c_str(), X_OK) != 0)
            GTEST_SKIP() << "systemd-resolved is not unpacked in " << root.string()
                         << " (./test fetches Debian's package there)";
        const fs::path files = folder_.path();
        std::error_code error;
        if (!fs::is_directory("/run/systemd", error) || !fs::is_directory("/run/dbus", error)) {
            mountTmpfs("tunnelry-test-run", "/run");
            fs::create_directories("/run/systemd");
            fs::create_directories("/run/dbus");
        }
        mountTmpfs("tunnelry-test-systemd", "/run/systemd");
        mountTmpfs("tunnelry-test-bus", "/run/dbus");
        if (::getpwnam("systemd-resolve") == nullptr) {
            std::ofstream(files / "passwd") << readFile("/etc/passwd")
                                           << "systemd-resolve:x:61874:61874::/:/usr/sbin/nologin\n";
            std::ofstream(files / "group") << readFile("/etc/group") << "systemd-resolve:x:61874:\n";
            bindMount(files / "passwd", "/etc/passwd");
            bindMount(files / "group", "/etc/group");
        }
        run("mount -t overlay tunnelry-test-resolvectl -o 'lowerdir=" + (root / "usr/bin").string() +
            ":/usr/bin' /usr/bin");
        fs::create_directories("/run/systemd/resolved.conf.d");
        std::ofstream("/run/systemd/resolved.conf.d/tunnelry-test.conf")
            << "[Resolve]\nDNS=127.0.0.77\nFallbackDNS=\nLLMNR=no\nMulticastDNS=no\nDNSSEC=no\n";
        std::ofstream(files / "system-bus.conf")
            << "<busconfig>\n <type>system</type>\n <listen>unix:path=/run/dbus/system_bus_socket</listen>\n"
               " <auth>EXTERNAL</auth>\n"
               " <policy context=\"default\">\n  <allow user=\"*\"/>\n  <deny own=\"*\"/>\n"
               "  <allow send_type=\"method_call\"/>\n  <allow send_type=\"signal\"/>\n"
               "  <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
               "  <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
               "  <allow receive_type=\"method_call\"/>\n  <allow receive_type=\"method_return\"/>\n"
               "  <allow receive_type=\"error\"/>\n  <allow receive_type=\"signal\"/>\n </policy>\n"
               " <includedir>" << (root / "usr/share/dbus-1/system.d").string() << "</includedir>\n</busconfig>\n";
        run("dbus-daemon --fork --config-file='" + (files / "system-bus.conf").string() + "'");
        // This test's own bus, on the usual path of this mount namespace:
        // named for every process of the test, which otherwise is told of
        // none.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket", 1);
        resolvedLog_ = files / "systemd-resolved.log";
        run("env -u NOTIFY_SOCKET SYSTEMD_LOG_LEVEL=debug DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket '" +
            daemon.string() + "' >'" + resolvedLog_.string() + "' 2>&1 &");
        if (!waitUntil([] { return std::system("resolvectl status >/dev/null 2>&1") == 0; }, 10s))
            GTEST_SKIP() << "systemd-resolved did not start here:\n" << readFile(resolvedLog_);
    }

    void TearDown() override
    {
        for (const pid_t pid : asUser_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (app_) {
            companion_.reset();
            endRunOf(*app_, 30s);
            app_.reset();
        }
        serverSide_.reset();  // its namespace goes, with the server's devices
    }

    void connect()
    {
        app_->serverSelect()->setStringValue(kServerAddress);
        app_->usernameUi()->setStringValue(kUsername);
        app_->passwordUi()->setStringValue(kPassword);
        // The local resolver is judged by what it sees from here on.
        localLogBefore_ = readFile(folder_.path() / "local.log").size();
        button_->click();
        ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Connected; }, 30s)) << app_->logUi()->string();
    }

    std::string resolverFile() const { return readFile(resolverFile_); }
    // The tunnel's name server is where the system's lookups go.
    bool tunnelSettingInPlace() const
    {
        if (resolved_)
            return output("resolvectl dns 2>&1").find("10.8.0.1") != std::string::npos;
        return resolverFile().find("nameserver 10.8.0.1\n") != std::string::npos;
    }
    fs::path statePath() const { return fs::path(TUNNELRY_DNS_STATE_FOLDER) / "dns-state"; }
    std::string lookUp(const std::string& name) const { return output("getent ahostsv4 " + name + " 2>&1"); }
    std::string localQueries() const
    {
        const std::string log = readFile(folder_.path() / "local.log").substr(localLogBefore_);
        std::string queries;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.find("query[") != std::string::npos)
                queries += line + "\n";
        return queries;
    }
    std::string tunnelLog() const { return readFile(folder_.path() / "tunnel.log"); }

    // The lookup through the tunnel, shown in the test's output.
    void expectLookupThroughTheTunnel()
    {
        const std::string file = resolverFile();
        if (resolved_) {
            // The stub stays the machine's resolver; the tunnel's device
            // takes every domain.
            EXPECT_EQ(file, originalFile_);
            const std::string status = output("resolvectl status 2>&1");
            std::cout << "--- resolvectl status while connected:\n" << status << "---\n";
            EXPECT_TRUE(tunnelSettingInPlace()) << status;
            const std::string domains = output("resolvectl domain 2>&1");
            EXPECT_NE(domains.find("~."), std::string::npos) << domains;
        } else {
            std::cout << "--- /etc/resolv.conf while connected:\n" << file << "---\n";
            EXPECT_NE(file.find("nameserver 10.8.0.1\n"), std::string::npos) << file;
            EXPECT_EQ(file.find("127.0.0.77"), std::string::npos) << file;
        }
        const std::string found = lookUp(kTunnelName);
        std::cout << "--- getent ahostsv4 " << kTunnelName << ":\n" << found << "---\n";
        EXPECT_EQ(found.rfind(std::string(kTunnelNameAddress) + " ", 0), 0u) << found;
        // The query came out of the tunnel: from the client's tunnel address.
        const std::string log = tunnelLog();
        EXPECT_NE(log.find(std::string("query[A] ") + kTunnelName + " from 10.8.0.2"), std::string::npos) << log;
        std::cout << "--- the tunnel's dnsmasq:\n" << log.substr(log.find("query[A]")) << "---\n";
        EXPECT_EQ(localQueries(), "");
    }

    void expectOriginalFile()
    {
        ASSERT_TRUE(waitUntil([this] { return resolverFile() == kOriginalResolverFile; }, 10s)) << resolverFile();
        std::cout << "--- /etc/resolv.conf after: byte for byte the original (" << resolverFile().size()
                  << " bytes):\n" << resolverFile() << "\n---\n";
    }

    // After the run: nothing of the tunnel's left with resolved, nothing
    // kept by tunnelry-dns, and the machine's own server answering.
    void expectOwnSettingBack()
    {
        if (!resolved_) {
            expectOriginalFile();
            return;
        }
        ASSERT_TRUE(waitUntil([this] { return !tunnelSettingInPlace() && !fs::exists(statePath()); }, 10s))
            << output("resolvectl status 2>&1");
        EXPECT_EQ(resolverFile(), originalFile_);
        const std::size_t localBefore = readFile(folder_.path() / "local.log").size();
        const std::string found = lookUp(kLocalName);
        std::cout << "--- resolvectl status after:\n" << output("resolvectl status 2>&1") << "--- getent ahostsv4 "
                  << kLocalName << ":\n" << found << "---\n";
        EXPECT_EQ(found.rfind(std::string(kLocalNameAddress) + " ", 0), 0u) << found;
        EXPECT_NE(readFile(folder_.path() / "local.log").substr(localBefore).find(std::string("query[A] ") + kLocalName),
                  std::string::npos);
        EXPECT_EQ(lookUp(kTunnelName).find(kTunnelNameAddress), std::string::npos);
    }

    void killOpenVpnThenExpectOwnSettingBack()
    {
        connect();
        expectLookupThroughTheTunnel();
        const std::vector<int> openvpn = processesNamed("openvpn");
        ASSERT_EQ(openvpn.size(), 1u);
        ::kill(openvpn.front(), SIGKILL);  // its down script never runs
        ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Idle; }, 30s));
        expectOwnSettingBack();
    }

    // With resolved, when anotherDevice: before the next launch, another
    // tunnel's device takes the same name and name servers of its own.
    void killProgramThenExpectTheNextLaunchToPutItBack(bool anotherDevice = false)
    {
        // The real program (the harness), reading the provider's client.conf
        // from the build's resources: a file of this test's own is mounted there.
        const fs::path config = folder_.path() / "client.conf";
        std::ofstream(config) << clientConfig_;
        bindMount(config, TUNNELRY_BUILD_RESOURCES "/client.conf");
        const std::vector<std::string> environment =
            harnessEnvironment("TunnelryDnsTest" + std::to_string(::getpid()));
        std::vector<std::string> connecting = environment;
        connecting.push_back(connectVariable(kServerAddress, kUsername, kPassword));

        auto first = std::make_unique<ChildProcess>(std::vector<std::string>{harnessPath().string()}, connecting,
                                                    folder_.path() / "first.stderr");
        ASSERT_TRUE(waitUntil([this] { return tunnelSettingInPlace(); }, 60s))
            << readFile(folder_.path() / "first.stderr");
        expectLookupThroughTheTunnel();
        const std::vector<int> program = processesNamed("tunnelry-under-");
        ASSERT_EQ(program.size(), 1u);
        ::kill(program.front(), SIGKILL);
        first.reset();
        // OpenVPN died with the program, without its down script. With
        // resolved the device's setting went with the device; what
        // tunnelry-dns kept about the run is still there.
        ASSERT_TRUE(waitUntil([] { return processesNamed("openvpn").empty(); }, 10s));
        if (resolved_)
            EXPECT_TRUE(fs::exists(statePath()));
        else
            EXPECT_NE(resolverFile().find("nameserver 10.8.0.1\n"), std::string::npos) << resolverFile();
        if (anotherDevice)
            run("ip tuntap add tun0 mode tun && ip link set tun0 up && resolvectl dns tun0 127.0.0.99");

        ChildProcess next({harnessPath().string()}, environment, folder_.path() / "next.stderr");
        if (anotherDevice) {
            ASSERT_TRUE(waitUntil([this] { return !fs::exists(statePath()); }, 10s));
            const std::string others = output("resolvectl dns tun0 2>&1");
            EXPECT_NE(others.find("127.0.0.99"), std::string::npos) << others;
            EXPECT_NE(readFile(folder_.path() / "next.stderr").find("tun0 is now another device"), std::string::npos)
                << readFile(folder_.path() / "next.stderr");
            next.terminate();
            EXPECT_TRUE(next.waitFor(30s).has_value());
            return;
        }
        expectOwnSettingBack();
        // Its launch did it: the restore says so right after the setting is back.
        EXPECT_TRUE(waitUntil(
            [this] {
                return readFile(folder_.path() / "next.stderr")
                           .find("tunnelry-dns: the system's name servers are back") != std::string::npos;
            },
            10s))
            << readFile(folder_.path() / "next.stderr");
        next.terminate();
        EXPECT_TRUE(next.waitFor(30s).has_value());
    }

    // The program of another session: the build's harness, helper and
    // tunnelry-dns in an installation of their own, with the provider's
    // client.conf naming that tunnelry-dns, run as kUser.
    fs::path userInstallation()
    {
        const fs::path place = folder_.path() / "installation";
        if (fs::exists(place / "bin"))
            return place;
        makeUserInstallation(place,
                             {.harness = harnessPath(),
                              .approvedPkexec = TUNNELRY_APPROVED_PKEXEC,
                              .helper = TUNNELRY_REAL_HELPER_PATH,
                              .dnsScript = TUNNELRY_DNS_COMMAND,
                              .openvpnLink = TUNNELRY_BUILD_RESOURCES "/openvpn"},
                             clientConfig_);
        for (const char* part : {"home", "home/run"}) {
            ::chown((place / part).c_str(), kUser, kUser);
            ::chmod((place / part).c_str(), 0700);
        }
        return place;
    }

    // Starts the other session's program as kUser, its standard error in
    // errors; connected to the test server when connect.
    pid_t startAsOtherUser(const fs::path& errors, bool connect)
    {
        const fs::path place = userInstallation();
        std::vector<std::string> environment = userEnvironment(place);
        if (connect)
            environment.push_back(connectVariable(kServerAddress, kUsername, kPassword));
        const std::string program = (place / "bin/tunnelry-under-test").string();
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
                ::setresuid(kUser, kUser, kUser) != 0)
                ::_exit(120);
            const char* const argv[] = {program.c_str(), nullptr};
            ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
            ::_exit(127);
        }
        asUser_.push_back(pid);
        return pid;
    }

    // A user id that no account of the machine has.
    static constexpr uid_t kUser = 61873;

    TempFolder folder_;
    bool resolved_ = false;
    std::string originalFile_;
    fs::path resolvedLog_;
    std::vector<pid_t> asUser_;
    TempFolder serverFolder_;
    fs::path resolverFile_;
    std::string clientConfig_;
    std::optional<HeldNetworkNamespace> serverSide_;
    std::size_t localLogBefore_ = 0;
    std::unique_ptr<OpenVpnTestServer> server_;
    TestPlatform platform_;
    platform::QtMainInterface window_;
    std::unique_ptr<AppDelegate> app_;
    QPushButton* button_ = nullptr;
    std::unique_ptr<desktop::DesktopCompanion> companion_;
};

class DnsPushedAs : public DnsThroughTunnel, public ::testing::WithParamInterface<PushCase> {
protected:
    void SetUp() override { setUpWith(GetParam()); }
};

TEST_P(DnsPushedAs, LookupsGoThroughTheTunnelAndDisconnectPutsTheFileBack)
{
    ASSERT_EQ(lookUp(kTunnelName).find(kTunnelNameAddress), std::string::npos) << "known before the tunnel";
    connect();
    expectLookupThroughTheTunnel();
    // The pushed search domain is there too.
    EXPECT_NE(resolverFile().find("search tunnel.test\n"), std::string::npos) << resolverFile();

    button_->click();  // Disconnect
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Idle; }, 30s));
    expectOriginalFile();
    EXPECT_EQ(lookUp(kTunnelName).find(kTunnelNameAddress), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pushes, DnsPushedAs, ::testing::Values(kDhcpOption, kDnsOption),
                         [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

class HostilePush : public DnsThroughTunnel, public ::testing::WithParamInterface<PushCase> {
protected:
    void SetUp() override { setUpWith(GetParam()); }
};

TEST_P(HostilePush, ChangesNothing)
{
    connect();
    EXPECT_EQ(resolverFile(), kOriginalResolverFile);
    EXPECT_EQ(lookUp(kTunnelName).find(kTunnelNameAddress), std::string::npos);
    EXPECT_EQ(tunnelLog().find("query["), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Pushes, HostilePush,
    ::testing::Values(PushCase{"OptionLikeAddress", "--push 'dhcp-option DNS --up'"},
                      PushCase{"OptionLikeAddressBesideAGoodOne",
                               "--push 'dhcp-option DNS 10.8.0.1' --push 'dhcp-option DNS -10.8.0.1'"},
                      PushCase{"ShellTextInDomain",
                               "--push 'dhcp-option DNS 10.8.0.1' --push 'dhcp-option DOMAIN tunnel.test;id'"}),
    [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

class DnsAfterKill : public DnsThroughTunnel {
protected:
    void SetUp() override { setUpWith(kDhcpOption); }
};

TEST_F(DnsAfterKill, OpenVpnKilledTheProgramPutsTheFileBack)
{
    killOpenVpnThenExpectOwnSettingBack();
}

TEST_F(DnsAfterKill, ProgramKilledTheNextLaunchPutsTheFileBack)
{
    killProgramThenExpectTheNextLaunchToPutItBack();
}

// Two sessions: this one connected, another user's program launched (its
// launch and its end each run tunnelry-dns restore through its helper).
TEST_F(DnsAfterKill, AnotherUsersLaunchLeavesTheConnectedTunnelsNameServersAlone)
{
    connect();
    expectLookupThroughTheTunnel();
    const fs::path errors = folder_.path() / "other-user.stderr";
    const pid_t other = startAsOtherUser(errors, false);
    const std::string leftAlone = "tunnelry-dns: the name servers of a tunnel that is still up";
    ASSERT_TRUE(waitUntil([&] { return readFile(errors).find(leftAlone) != std::string::npos; }, 60s))
        << readFile(errors);
    expectLookupThroughTheTunnel();
    std::cout << "--- the other user's launch:\n" << readFile(errors) << "---\n";

    ::kill(other, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    asUser_.clear();
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string text = readFile(errors);
            return text.find(leftAlone) != text.rfind(leftAlone);
        },
        30s))
        << readFile(errors);
    expectLookupThroughTheTunnel();
}

TEST_F(DnsAfterKill, ProgramKilledWhileConnectedTheHelperPutsTheFileBack)
{
    const fs::path errors = folder_.path() / "killed.stderr";
    const pid_t program = startAsOtherUser(errors, true);
    ASSERT_TRUE(waitUntil([this] { return resolverFile().find("nameserver 10.8.0.1\n") != std::string::npos; }, 60s))
        << readFile(errors);
    expectLookupThroughTheTunnel();
    const std::vector<int> openvpn = processesNamed("openvpn");
    ASSERT_EQ(openvpn.size(), 1u);

    // OpenVPN ends without its down script, as one that the end of the
    // helper's grace kills does; the program is stopped first, so that it
    // cannot see OpenVPN end and restore the file itself.
    ::kill(program, SIGSTOP);
    ::kill(openvpn.front(), SIGKILL);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    asUser_.clear();
    ASSERT_TRUE(waitUntil([] { return processesNamed("openvpn").empty(); }, 10s));
    // Before anything of Tunnelry's is started again.
    expectOriginalFile();
    EXPECT_TRUE(waitUntil([] { return processesNamed("tunnelry-helper").empty(); }, 10s));
}

class ResolvedPushedAs : public DnsThroughTunnel, public ::testing::WithParamInterface<PushCase> {
protected:
    void SetUp() override { setUpWith(GetParam(), Resolver::Resolved); }
};

TEST_P(ResolvedPushedAs, LookupsGoThroughTheTunnelAndDisconnectLeavesTheMachinesServer)
{
    ASSERT_EQ(lookUp(kTunnelName).find(kTunnelNameAddress), std::string::npos) << "known before the tunnel";
    connect();
    expectLookupThroughTheTunnel();
    // The pushed search domain is the device's too.
    const std::string domains = output("resolvectl domain 2>&1");
    EXPECT_NE(domains.find("tunnel.test"), std::string::npos) << domains;

    button_->click();  // Disconnect
    ASSERT_TRUE(waitUntil([this] { return app_->connectionState() == Idle; }, 30s));
    expectOwnSettingBack();
}

INSTANTIATE_TEST_SUITE_P(Pushes, ResolvedPushedAs, ::testing::Values(kDhcpOption, kDnsOption),
                         [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

class ResolvedAfterKill : public DnsThroughTunnel {
protected:
    void SetUp() override { setUpWith(kDhcpOption, Resolver::Resolved); }
};

TEST_F(ResolvedAfterKill, OpenVpnKilledTheMachinesServerAnswersAgain)
{
    killOpenVpnThenExpectOwnSettingBack();
}

TEST_F(ResolvedAfterKill, ProgramKilledTheNextLaunchClearsWhatWasLeft)
{
    killProgramThenExpectTheNextLaunchToPutItBack();
}

TEST_F(ResolvedAfterKill, ProgramKilledTheNextLaunchLeavesAnotherTunnelsDeviceOfTheSameName)
{
    killProgramThenExpectTheNextLaunchToPutItBack(true);
}

}  // namespace
}  // namespace tunnelry::test
