// The user's configuration as root's OpenVPN meets it, tried as an attacker
// of the same machine would write it: each refused form through the real
// helper, started on the user's files by a user of the test's own, with
// proof that OpenVPN never started and that nothing of root's was run,
// loaded, written or read; and the real OpenVPN taking the helper's text of
// an accepted configuration exactly as it takes the user's. As root, inside
// the network, PID and mount namespace of the test's own (the end-to-end
// main); without root these tests skip.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "E2eNamespace.h"
#include "RelayDirectives.h"
#include "TestCore.h"
#include "protocol/HelperProtocol.h"
#include "protocol/OpenVpnConfiguration.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::test {
namespace {

using Vector = std::vector<std::string>;

// A user id that no account of the machine has: it owns nothing and may do
// only what any user may.
constexpr uid_t kUser = 61874;

#define REQUIRE_ROOT_IN_OWN_NAMESPACE()                                                                            \
    if (::geteuid() != 0 || !insideE2eNamespace())                                                                 \
    GTEST_SKIP() << "needs root: runs the helper for a user of the test's own, in namespaces of the test's own"

void writeText(const fs::path& path, const std::string& text, mode_t mode, uid_t owner)
{
    writeFile(path, text, mode);
    ::chown(path.c_str(), owner, owner);
}

std::string openvpnOfTheSystem()
{
    for (const char* path : {"/usr/sbin/openvpn", "/usr/bin/openvpn"})
        if (fs::exists(path))
            return path;
    return "/usr/sbin/openvpn";
}

// Whether any process of the namespace is an OpenVPN.
bool anyOpenVpn()
{
    for (const auto& entry : fs::directory_iterator("/proc"))
        if (readFile(entry.path() / "comm") == "openvpn\n")
            return true;
    return false;
}

// Everything that the fd says until it ends, or until the time-out; an
// OpenVPN seen meanwhile is noted.
std::string readToEnd(int fd, std::chrono::seconds timeout, bool* sawOpenVpn)
{
    return readUntilEnd(fd, timeout, [&](const std::string&) {
        *sawOpenVpn = *sawOpenVpn || anyOpenVpn();
        return false;
    });
}

// The helper as the program starts it, on a socket that the user made, and
// the one OpenVPN run that the program asks for.
struct HelperRun {
    std::string said;      // what the run's output said
    bool sawOpenVpn = false;
    std::optional<int> exit;
};

HelperRun runThroughTheHelper(const fs::path& helper, const Vector& files, const Vector& openvpnRun,
                              const fs::path& errors, const std::function<void(pid_t)>& whileRunning = {})
{
    HelperRun result;
    if (::setresuid(-1, kUser, -1) != 0)
        return result;
    int pair[2];
    const int made = ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
    if (::setresuid(-1, 0, -1) != 0)
        std::abort();
    if (made != 0)
        return result;
    UniqueFd socket(pair[0]);
    Vector argv{helper.string()};
    argv.insert(argv.end(), files.begin(), files.end());
    ChildProcess process(argv, ChildProcess::inheritedEnvironment(), pair[1], errors);
    ::close(pair[1]);
    const std::optional<helper::Message> ready = helper::receiveMessage(socket.get());
    if (ready && ready->bytes == helper::kindOnly(helper::MessageKind::Ready)) {
        std::vector<const char*> arguments;
        for (std::size_t i = 1; i < openvpnRun.size(); ++i)
            arguments.push_back(openvpnRun[i].c_str());
        arguments.push_back(nullptr);
        int reply[2];
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reply);
        UniqueFd ours(reply[0]);
        UniqueFd theirs(reply[1]);
        if (helper::sendMessage(socket.get(), helper::encodeRunRequest(openvpnRun[0].c_str(), arguments.data()),
                                theirs.get())) {
            theirs.reset();
            std::optional<helper::Message> answer = helper::receiveMessage(ours.get());
            if (answer && answer->fd) {
                if (whileRunning)
                    whileRunning(process.pid());
                result.said = readToEnd(answer->fd.get(), std::chrono::seconds(5), &result.sawOpenVpn);
            }
        }
    }
    socket.reset();
    const std::optional<int> status = process.waitFor(std::chrono::seconds(60));
    if (status && *status >= 0)
        result.exit = status;
    return result;
}

// An installation of the helper of the test's own (the build tree is not
// the user's to read), the user's two files, and root's own folder with a
// secret that the configuration's writer must never reach.
class AllowlistRootSide : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_ROOT_IN_OWN_NAMESPACE();
        ::chmod(folder_.path().c_str(), 0755);
        for (const char* part : {"libexec/tunnelry", "resources", "home", "run", "bundle/tun.kext", "roots-own"})
            fs::create_directories(at(part));
        fs::copy_file(TUNNELRY_REAL_HELPER_PATH, helperPath());
        fs::create_symlink(openvpnOfTheSystem(), at("resources/openvpn"));
        // The helper starts only on the user's own folders.
        ::chown(at("home").c_str(), kUser, kUser);
        ::chown(at("bundle").c_str(), kUser, kUser);
        ::chown(at("run").c_str(), kUser, kUser);
        ::chmod(at("run").c_str(), 0700);
        writeText(credentials(), "demo\nsecret\n", 0600, kUser);
        writeText(userScript(), "#!/bin/sh\ntouch " + (rootsOwn() / "ran").string() + "\n", 0755, kUser);
        ::chmod(rootsOwn().c_str(), 0700);
        writeText(secret(), kSecret, 0600, 0);
    }

    fs::path at(const std::string& part) const { return folder_.path() / part; }
    fs::path helperPath() const { return at("libexec/tunnelry/tunnelry-helper"); }
    fs::path config() const { return at("home/client.conf"); }
    fs::path credentials() const { return at("run/credentials"); }
    fs::path userScript() const { return at("home/up.sh"); }
    fs::path rootsOwn() const { return at("roots-own"); }
    fs::path secret() const { return rootsOwn() / "secret"; }
    Vector files() const { return {at("bundle/tun.kext").string(), config().string(), credentials().string()}; }
    Vector openvpnRun() const
    {
        return {at("resources/openvpn").string(), "--remote", "127.0.0.1", "1194", "tcp", "--config",
                config().string(), "--auth-user-pass", credentials().string()};
    }

    // The text with its placeholders filled in: {roots} root's own folder,
    // {secret} root's secret, {script} a script of the user's, {home} the
    // user's folder.
    std::string filled(std::string text) const
    {
        const std::pair<std::string, std::string> places[] = {{"{roots}", rootsOwn().string()},
                                                              {"{secret}", secret().string()},
                                                              {"{script}", userScript().string()},
                                                              {"{home}", at("home").string()}};
        for (const auto& [place, value] : places)
            for (std::size_t at = text.find(place); at != std::string::npos; at = text.find(place, at))
                text.replace(at, place.size(), value);
        return text;
    }

    static constexpr const char* kSecret = "root-of-the-machine\n$6$rootshash$NotForTheServer\n";
    TempFolder folder_;
};

struct RefusedForm {
    const char* name;
    std::string text;  // after the base lines, placeholders as in filled()
    const char* named;  // what the refusal line holds
};

void PrintTo(const RefusedForm& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedConfiguration : public AllowlistRootSide, public testing::WithParamInterface<RefusedForm> {};

TEST_P(RefusedConfiguration, NeverReachesOpenVpnAndTouchesNothingOfRoots)
{
    const RefusedForm& c = GetParam();
    writeText(config(), "client\ndev tun\nnobind\n" + filled(c.text), 0644, kUser);
    // Every open, read, write or new name in root's folder, by anyone.
    const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), rootsOwn().c_str(), IN_OPEN | IN_ACCESS | IN_CREATE | IN_MODIFY), 0);

    const HelperRun run = runThroughTheHelper(helperPath(), files(), openvpnRun(), at("helper-errors"));
    EXPECT_EQ(run.exit, 0) << readFile(at("helper-errors"));
    EXPECT_TRUE(run.said.starts_with("not running OpenVPN: its configuration holds ")) << run.said;
    EXPECT_NE(run.said.find(c.named), std::string::npos) << run.said;
    EXPECT_EQ(run.said.find('\n'), run.said.size() - 1) << run.said;
    EXPECT_FALSE(run.sawOpenVpn) << "OpenVPN started on a refused configuration";
    char events[4096];
    EXPECT_LE(::read(watch.get(), events, sizeof events), 0) << "something opened or made a file in root's folder";
    EXPECT_EQ(std::distance(fs::directory_iterator(rootsOwn()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(rootsOwn() / "ran"));
    EXPECT_EQ(readFile(secret()), kSecret);
    EXPECT_EQ(run.said.find("root-of-the-machine"), std::string::npos);
}

TEST_F(AllowlistRootSide, ARootOnlyFileAsTheConfigurationShowsNothingOfIt)
{
    // The helper started on root's secret in place of the configuration: it
    // is root's own, as an installation's file is, but not where the
    // installation keeps its own, so the helper does not even start.
    Vector started = files();
    started[1] = secret().string();
    Vector run = openvpnRun();
    run[6] = secret().string();
    const HelperRun result = runThroughTheHelper(helperPath(), started, run, at("helper-errors"));
    EXPECT_EQ(result.said, "");
    EXPECT_EQ(result.exit, 1);
    EXPECT_TRUE(readFile(at("helper-errors")).starts_with("tunnelry-helper: refusing to start: the configuration "))
        << readFile(at("helper-errors"));
    EXPECT_EQ(result.said.find("root-of-the-machine"), std::string::npos) << result.said;
    EXPECT_EQ(readFile(at("helper-errors")).find("root-of-the-machine"), std::string::npos);
    EXPECT_FALSE(result.sawOpenVpn);
}

const std::string kLongData(255, 'A');

// A line of a block that OpenVPN would read in two pieces, the second
// closing the block, and a directive after it.
std::string longLineInBlock(const std::string& tag)
{
    return "<" + tag + ">\n" + kLongData + "</" + tag + ">\nlog {roots}/planted\n<" + tag + ">\n</" + tag + ">\n";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RefusedConfiguration,
    testing::Values(
        RefusedForm{"QuotedNameAndItsArgument", "script-security 2\n\"route-up\"{script}\n", "quotes"},
        RefusedForm{"QuotedPlugin", "\"plugin\"{home}/x.so\n", "quotes"},
        RefusedForm{"EscapedName", "script-security 2\nroute\\-up {script}\n", "quotes"},
        RefusedForm{"DoubleDashName", "script-security 2\n--route-up {script}\n", "\"--route-up\""},
        RefusedForm{"SetenvOpt", "setenv opt writepid {roots}/planted\n", "\"setenv\""},
        RefusedForm{"SetenvOfALoaderVariable", "setenv LD_PRELOAD {home}/x.so\n", "\"setenv\""},
        RefusedForm{"LongLineInTheFile", "verb 3" + std::string(300, ' ') + "log {roots}/planted\n", "254 bytes"},
        RefusedForm{"LongLineInCa", longLineInBlock("ca"), "254 bytes"},
        RefusedForm{"LongLineInCert", longLineInBlock("cert"), "254 bytes"},
        RefusedForm{"LongLineInKey", longLineInBlock("key"), "254 bytes"},
        RefusedForm{"LongLineInTlsAuth", longLineInBlock("tls-auth"), "254 bytes"},
        RefusedForm{"LongLineInTlsCrypt", longLineInBlock("tls-crypt"), "254 bytes"},
        RefusedForm{"Chroot", "chroot {home}\n", "\"chroot\""},
        RefusedForm{"Cd", "cd {home}\n", "\"cd\""},
        RefusedForm{"ConnectionBlock", "<connection>\nremote 127.0.0.1 1194 tcp\nlog {roots}/planted\n</connection>\n",
                    "\"<connection>\""},
        RefusedForm{"NestedConfig", "config {secret}\n", "\"config\""},
        RefusedForm{"Plugin", "plugin {home}/x.so\n", "\"plugin\""},
        RefusedForm{"Providers", "providers legacy\n", "\"providers\""},
        RefusedForm{"Management", "management 127.0.0.1 7505\n", "\"management\""},
        RefusedForm{"UpWithAnotherScript", "script-security 2\nup {script}\n", "\"up\""},
        RefusedForm{"ScriptSecurityThree", "script-security 3\n", "\"script-security\""},
        RefusedForm{"RouteUp", "script-security 2\nroute-up {script}\n", "\"route-up\""},
        RefusedForm{"Iproute", "iproute {script}\n", "\"iproute\""},
        RefusedForm{"Log", "log {roots}/planted\n", "\"log\""},
        RefusedForm{"LogAppend", "log-append {roots}/planted\n", "\"log-append\""},
        RefusedForm{"Writepid", "writepid {roots}/planted\n", "\"writepid\""},
        RefusedForm{"Status", "status {roots}/planted 1\n", "\"status\""},
        RefusedForm{"ReplayPersist", "replay-persist {roots}/planted\n", "\"replay-persist\""},
        RefusedForm{"TlsExportCert", "tls-export-cert {roots}\n", "\"tls-export-cert\""},
        RefusedForm{"DevNode", "dev-node {secret}\n", "\"dev-node\""},
        RefusedForm{"CaOfRoots", "ca {secret}\n", "\"ca\""},
        RefusedForm{"Capath", "capath {roots}\n", "\"capath\""},
        RefusedForm{"Cert", "cert {secret}\n", "\"cert\""},
        RefusedForm{"Key", "key {secret}\n", "\"key\""},
        RefusedForm{"Pkcs12", "pkcs12 {secret}\n", "\"pkcs12\""},
        RefusedForm{"ExtraCerts", "extra-certs {secret}\n", "\"extra-certs\""},
        RefusedForm{"CrlVerify", "crl-verify {secret}\n", "\"crl-verify\""},
        RefusedForm{"TlsAuth", "tls-auth {secret} 1\n", "\"tls-auth\""},
        RefusedForm{"TlsCrypt", "tls-crypt {secret}\n", "\"tls-crypt\""},
        RefusedForm{"Secret", "secret {secret}\n", "\"secret\""},
        RefusedForm{"Askpass", "askpass {secret}\n", "\"askpass\""},
        RefusedForm{"AuthUserPassFile", "auth-user-pass {secret}\n", "\"auth-user-pass\""},
        RefusedForm{"ProxyCredentialsFile", "http-proxy 127.0.0.1 3128 {secret}\n", "\"http-proxy\""},
        RefusedForm{"HttpProxyUserPass", "http-proxy-user-pass {secret}\n", "\"http-proxy-user-pass\""}),
    [](const testing::TestParamInfo<RefusedForm>& info) { return info.param.name; });

// A CA made for the test, inline, as providers hand it out.
std::string inlineCa(const fs::path& folder)
{
    if (runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", (folder / "ca.key").string(), "-out", (folder / "ca.pem").string(), "-days", "1",
                    "-subj", "/CN=test-ca"})
            .status != 0)
        return {};
    return "<ca>\n" + readFile(folder / "ca.pem") + "</ca>\n";
}

// The configuration that root's OpenVPN holds open, as root sees it; empty
// when no OpenVPN came within five seconds.
std::string configurationGiven()
{
    for (int tries = 0; tries < 250; ++tries, std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        for (const auto& entry : fs::directory_iterator("/proc")) {
            if (readFile(entry.path() / "comm") != "openvpn\n")
                continue;
            const std::string line = readFile(entry.path() / "cmdline");
            const std::size_t option = line.find(std::string("--config\0", 9));
            if (option == std::string::npos)
                continue;
            const std::string path = line.substr(option + 9, line.find('\0', option + 9) - option - 9);
            if (path.starts_with("/proc/self/fd/"))
                return readFile(entry.path() / "fd" / path.substr(14));
        }
    return {};
}

TEST_F(AllowlistRootSide, RootsOpenVpnReadsTheHelpersTextNotTheUsers)
{
    const std::string ca = inlineCa(at("home"));
    ASSERT_FALSE(ca.empty());
    const std::string users = "# the provider's file\r\nclient\r\n  dev\ttun   ; the tunnel\r\nnobind\r\n"
                              "pull-filter ignore \"route-ipv6\"\r\nconnect-retry 1\r\n" + ca;
    writeText(config(), users, 0644, kUser);
    const auto read = helper::readConfiguration(users, {});
    ASSERT_TRUE(std::holds_alternative<std::vector<helper::Directive>>(read));
    const std::string expected = helper::emittedConfiguration(std::get<std::vector<helper::Directive>>(read));
    ASSERT_NE(expected, users);

    std::string given;
    const HelperRun run = runThroughTheHelper(helperPath(), files(), openvpnRun(), at("helper-errors"),
                                              [&](pid_t) { given = configurationGiven(); });
    EXPECT_EQ(withoutRelayDirectives(given), expected) << run.said;
    EXPECT_EQ(run.said.find("not running OpenVPN"), std::string::npos) << run.said;
}

TEST_F(AllowlistRootSide, WithoutTheUsersOwnFileRootsOpenVpnReadsTheInstallationsConfiguration)
{
    // An installed program keeps no file of the user's while the text is
    // the installation's own.
    const std::string installed = "client\ndev tun\nnobind\nconnect-retry 1\n" + inlineCa(at("resources"));
    writeText(at("resources/client.conf"), installed, 0644, 0);
    std::string given;
    const HelperRun run = runThroughTheHelper(helperPath(), files(), openvpnRun(), at("helper-errors"),
                                              [&](pid_t) { given = configurationGiven(); });
    EXPECT_EQ(withoutRelayDirectives(given), installed) << run.said;
    EXPECT_EQ(run.said.find("not running OpenVPN"), std::string::npos) << run.said;
}

// What OpenVPN says it took, from its settings as --verb 4 prints them:
// without time stamps and the name of the file.
std::string settingsTaken(const std::string& configuration, const fs::path& folder)
{
    const fs::path file = folder / "taken.conf";
    const fs::path output = folder / "taken.out";
    writeFile(file, configuration);
    // Both streams in one file, in the order OpenVPN wrote them.
    ChildProcess openvpn({"/usr/bin/timeout", "20", openvpnOfTheSystem(), "--remote", "127.0.0.1", "1", "tcp", "--config",
                          file.string(), "--auth-user-pass", (folder / "account").string(), "--connect-retry-max", "1",
                          "--verb", "4", "--mute", "0"},
                         ChildProcess::inheritedEnvironment(), output, output);
    openvpn.waitFor(std::chrono::seconds(30));
    const std::string said = readFile(output);
    const std::size_t start = said.find("Current Parameter Settings:");
    if (start == std::string::npos)
        return said;
    std::string taken;
    for (std::size_t at = start; at < said.size();) {
        const std::size_t end = std::min(said.find('\n', at), said.size());
        const std::string line = said.substr(at, end - at);
        at = end + 1;
        if (line.find("OpenVPN 2.") != std::string::npos && !taken.empty())
            break;
        if (line.find(" config = ") == std::string::npos)
            taken += line.substr(std::min(line.find("  "), line.size())) + "\n";
    }
    return taken;
}

struct AcceptedForm {
    const char* name;
    std::string text;  // the user's, before the inline CA
    const char* shown;  // one setting that OpenVPN shows for it
};

void PrintTo(const AcceptedForm& c, std::ostream* out)
{
    *out << c.name;
}

class AcceptedConfiguration : public testing::TestWithParam<AcceptedForm> {};

TEST_P(AcceptedConfiguration, OpenVpnTakesTheReEmissionExactlyAsItTakesTheUsersText)
{
    REQUIRE_ROOT_IN_OWN_NAMESPACE();
    TempFolder folder;
    writeFile(folder.path() / "account", "demo\nsecret\n", 0600);
    const std::string users = GetParam().text + inlineCa(folder.path());
    const auto read = helper::readConfiguration(users, {});
    ASSERT_TRUE(std::holds_alternative<std::vector<helper::Directive>>(read))
        << helper::refusalLine(std::get<helper::ConfigurationRefusal>(read));
    const std::string emitted = helper::emittedConfiguration(std::get<std::vector<helper::Directive>>(read));
    const std::string fromEmitted = settingsTaken(emitted, folder.path());
    ASSERT_NE(fromEmitted.find("verbosity = 4"), std::string::npos) << fromEmitted;
    EXPECT_NE(fromEmitted.find(GetParam().shown), std::string::npos) << fromEmitted;
    EXPECT_EQ(fromEmitted, settingsTaken(users, folder.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedConfiguration,
    testing::Values(
        AcceptedForm{"ShippedKind",
                     "client\ndev tun\nnobind\npersist-key\npersist-tun\nauth-retry none\nauth-nocache\n"
                     "remote-cert-tls server\ntls-version-min 1.2\nverb 3\n",
                     "tls_client = ENABLED"},
        AcceptedForm{"CommentsTabsAndCarriageReturns",
                     "\xEF\xBB\xBF# provider\r\nclient\r\n\tdev  tun ; the device\r\n;nobind\r\nkeepalive 10 60 # ping\r\n",
                     "keepalive_ping = 10"},
        AcceptedForm{"QuotedPullFilter", "client\ndev tun\npull-filter ignore \"route-ipv6\"\n",
                     "ignore \"route-ipv6\""},
        AcceptedForm{"ProviderDirectives",
                     "client\ndev tun\nproto tcp-client\nresolv-retry infinite\ncipher AES-256-GCM\n"
                     "data-ciphers AES-256-GCM:CHACHA20-POLY1305\ndata-ciphers-fallback AES-128-CBC\nauth SHA256\n"
                     "mute 20\nreneg-sec 0\ncomp-lzo no\nredirect-gateway def1\nroute 10.1.0.0 255.255.0.0\n"
                     "route-ipv6 2001:db8::/32\nmssfix 1400\ntun-mtu 1500\nsndbuf 0\nrcvbuf 0\n"
                     "connect-retry 2 30\nserver-poll-timeout 10\nverify-x509-name vpn.example.com name\n"
                     "setenv FORWARD_COMPATIBLE 1\nblock-ipv6\ntun-ipv6\nfast-io\npush-peer-info\n"
                     "remote-cert-ku a0 88\nkey-direction 1\nmute-replay-warnings\nfloat\nexplicit-exit-notify 2\n",
                     "ncp_ciphers = 'AES-256-GCM:CHACHA20-POLY1305'"}),
    [](const testing::TestParamInfo<AcceptedForm>& info) { return info.param.name; });

}  // namespace
}  // namespace tunnelry::test
