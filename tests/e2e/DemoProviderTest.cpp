// The local demo provider, started as ./run starts it but on a free port:
// its three endpoints, its driver package checked with the program's own
// verifier and extractor, its stop on SIGTERM, and as root, inside the
// test's own namespace, its OpenVPN servers taking the demo account.
#include <chrono>
#include <csignal>
#include <memory>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "E2eNamespace.h"
#include "OpenVpnTestServer.h"
#include "ShellCommands.h"
#include "TestSupport.h"
#include "driver/PackageVerifier.h"
#include "driver/ZipExtractor.h"
#include "driver/tools/KextTool.h"
#include "platform/linux/CurlUrlLoader.h"
#include "tunnel/InterfaceAddress.h"

namespace tunnelry::test {
namespace {

using namespace std::chrono_literals;

// Binds to port 0 on loopback, which lets the kernel pick a free port, and reads the choice back
// with getsockname. The socket is closed before returning so that the demo can bind the port
// itself. 0 means failure.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // The failed step may have been socket itself, and then there is nothing to close.
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// A program the test starts, standard output and error in one file of its
// own; ended with SIGTERM, so that it stops the way a person stops it.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const fs::path& output)
    {
        // Each start writes a file of its own, as a shell's redirection does.
        std::error_code ignored;
        fs::remove(output, ignored);
        process_ = std::make_unique<ChildProcess>(argv, ChildProcess::inheritedEnvironment(), output, output);
    }
    ~RunningProgram() { stop(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool running() { return !process_->waitFor(std::chrono::seconds(0)).has_value(); }
    // The exit status once it has ended, -1 for a signal or none.
    int stop() { return process_->stop(std::chrono::seconds(60)).value_or(-1); }

private:
    std::unique_ptr<ChildProcess> process_;
};

class DemoProvider : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() == 0) {
            ASSERT_TRUE(insideE2eNamespace()) << "as root the demo's OpenVPN servers need the test's own namespace";
        }
        fs::create_directories(demoFolder());
        fs::create_directories(resources());
        fs::copy_file(TUNNELRY_BUILD_RESOURCES "/client.conf", resources() / "client.conf");
        // The key as ./run makes it, and its public half as ./run builds it in.
        const fs::path key = demoFolder() / "signing-key.pem";
        ASSERT_EQ(std::system(("umask 077 && openssl genpkey -algorithm ed25519 -out '" + key.string() + "'").c_str()), 0);
        publicKeyHex_ = test::output("openssl pkey -in '" + key.string() +
                                     "' -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \\n'");
        ASSERT_TRUE(isPackagePublicKey(publicKeyHex_)) << publicKeyHex_;

        port_ = freePort();
        ASSERT_NE(port_, 0);
        demo_ = std::make_unique<RunningProgram>(
            std::vector<std::string>{TUNNELRY_DEMO_PATH, "--port", std::to_string(port_), "--folder",
                                     demoFolder().string(), "--resources", resources().string()},
            output());
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!portAccepts(port_)) {
            ASSERT_TRUE(demo_->running()) << readFile(output());
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << readFile(output());
            std::this_thread::sleep_for(50ms);
        }
        loader_ = std::make_unique<platform::CurlUrlLoader>((demoFolder() / "service-ca.pem").string());
    }

    fs::path demoFolder() const { return root_.path() / "demo-provider"; }
    fs::path resources() const { return root_.path() / "resources"; }
    fs::path output() const { return root_.path() / "demo.out"; }
    std::string password() const
    {
        const std::string text = readFile(demoFolder() / "password");
        // Without a line feed, find gives npos and the whole text is returned.
        return text.substr(0, text.find('\n'));
    }
    std::optional<std::string> get(const std::string& pathAndQuery)
    {
        return loader_->load("https://127.0.0.1:" + std::to_string(port_) + pathAndQuery);
    }

    // Members are destroyed in reverse order, so demo_ is stopped and waited for before root_
    // goes.
    TempFolder root_;
    std::string publicKeyHex_;
    int port_ = 0;
    std::unique_ptr<RunningProgram> demo_;
    std::unique_ptr<platform::CurlUrlLoader> loader_;
};

TEST_F(DemoProvider, ServesItsServersTheAccountForDemoAndNoAccountForAnyOtherCode)
{
    EXPECT_EQ(get("/vpn/servers/?app=demo"),
              "Demo server on this machine,127.0.0.1\nDemo server by name,us" TUNNELRY_DEMO_SERVER_DOMAIN_SUFFIX "\n");

    struct stat status {};
    ASSERT_EQ(::stat((demoFolder() / "password").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Also catches a missing password file, for which password() is empty.
    ASSERT_GE(password().size(), 16u);
    EXPECT_EQ(get("//vpn/openVpnConfig.php?otp=demo"), "demo\n" + password() + "\n");
    // An empty code, another case, a longer code that starts with the right one, a wrong parameter
    // name and no query at all. The reply must be an empty body: an optional without a value does
    // not equal "".
    for (const char* query : {"?otp=", "?otp=Demo", "?otp=demo2", "?code=demo", ""})
        EXPECT_EQ(get(std::string("//vpn/openVpnConfig.php") + query), "") << query;

    // What a person needs to get going, and never the password.
    const std::string printed = readFile(output());
    EXPECT_NE(printed.find("One-time code:   demo\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("tnyvpn://demo&us\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(password()), std::string::npos);
}

TEST_F(DemoProvider, PackageVerifiesWithTheKeyAndYieldsTheTunBundle)
{
    const std::optional<std::string> package = get("/vpn/kext.zip");
    const std::optional<std::string> signature = get("/vpn/kext.zip.sig");
    ASSERT_TRUE(package && signature);
    EXPECT_TRUE(verifyPackage(*package, *signature, publicKeyHex_));

    const fs::path support = root_.path() / "support";
    writeFile(support / "kexts.zip", *package);
    const ZipExtraction extraction = extractZip((support / "kexts.zip").string(), support.string());
    ASSERT_TRUE(extraction.succeeded) << extraction.problem;
    EXPECT_EQ(kext::bundleExecutableFromPlist(readFile(support / "tun.kext/Contents/Info.plist")), "tun");
}

TEST_F(DemoProvider, EndsOnSigtermAndLeavesTheShippedConfiguration)
{
    // This is a raw wait status: 0 means the demo exited with code 0, while death by the signal
    // itself would give 15.
    EXPECT_EQ(demo_->stop(), 0);
    EXPECT_FALSE(portAccepts(port_));
    EXPECT_EQ(readFile(resources() / "client.conf"), readFile(TUNNELRY_BUILD_RESOURCES "/client.conf"));
    // The name has 15 characters, the most Linux keeps of a process's command name.
    EXPECT_TRUE(processesNamed("ovpn-test-serve").empty());
    // Only the test's own namespace is sure to have nothing else on them.
    if (insideE2eNamespace())
        for (int port : {1194, 5000})
            EXPECT_FALSE(portAccepts(port)) << port;
}

TEST_F(DemoProvider, AsRootItsOpenVpnServersTakeTheDemoAccountThroughItsClientConfiguration)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the demo runs OpenVPN servers only as root, in a namespace of the test's own";
    for (int port : {1194, 5000})
        EXPECT_TRUE(portAccepts(port)) << port;
    const std::string config = readFile(resources() / "client.conf");
    EXPECT_NE(config.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << config;
    EXPECT_NE(config.find(std::string("\nverify-x509-name ") + OpenVpnTestServer::kServerName + " name\n"),
              std::string::npos);

    // The real client, as Tunnelry runs it, with the account the service
    // hands out for the code.
    const std::optional<std::string> account = get("//vpn/openVpnConfig.php?otp=demo");
    ASSERT_TRUE(account);
    const fs::path credentials = root_.path() / "credentials";
    writeFile(credentials, account->substr(0, account->size() - 1), 0600);
    RunningProgram client({TUNNELRY_BUILD_RESOURCES "/openvpn", "--remote", "127.0.0.1", "5000", "tcp", "--config",
                         (resources() / "client.conf").string(), "--auth-user-pass", credentials.string()},
                        root_.path() / "client.out");
    EXPECT_TRUE(waitUntil(
        [] { return interfaceIpAddress("tun0").value_or("").rfind("10.9.0.", 0) == 0; }, 30s))
        << readFile(root_.path() / "client.out");
}

}  // namespace
}  // namespace tunnelry::test

namespace tunnelry::test {
namespace {

// ./run's demo as root: its servers push the demo's name server, which
// knows welcome.demo.localhost. The resolver file and the up/down script's
// state folder are the test's own, mounted in its own mount namespace, as
// ./run mounts the run's own.
TEST_F(DemoProvider, AsRootItsServersPushANameServerThatKnowsTheDemosName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the demo runs OpenVPN servers only as root, in a namespace of the test's own";
    demo_->stop();
    ASSERT_TRUE(waitUntil([] { return !portAccepts(1194) && !portAccepts(5000); }, 30s));
    const fs::path resolver = root_.path() / "resolv.conf";
    const std::string original = "# the test's own resolver file\nnameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    writeFile(resolver, original);
    ASSERT_EQ(runCommand({"mount", "-t", "tmpfs", "tunnelry-test-state", "/var/lib"}).status, 0);
    ASSERT_EQ(runCommand({"mount", "--bind", resolver.string(), "/etc/resolv.conf"}).status, 0);
    demo_ = std::make_unique<RunningProgram>(
        std::vector<std::string>{TUNNELRY_DEMO_PATH, "--port", std::to_string(port_), "--folder",
                                 demoFolder().string(), "--resources", resources().string(), "--dns-name",
                                 "welcome.demo.localhost"},
        output());
    // The banner comes once everything runs.
    ASSERT_TRUE(waitUntil([this] { return readFile(output()).find("it knows welcome.demo.localhost") != std::string::npos; },
                          60s))
        << readFile(output());

    const std::optional<std::string> account = get("//vpn/openVpnConfig.php?otp=demo");
    ASSERT_TRUE(account);
    const fs::path credentials = root_.path() / "credentials";
    writeFile(credentials, account->substr(0, account->size() - 1), 0600);
    auto client = std::make_unique<RunningProgram>(
        std::vector<std::string>{TUNNELRY_BUILD_RESOURCES "/openvpn", "--remote", "127.0.0.1", "1194", "tcp",
                                 "--config", (resources() / "client.conf").string(), "--auth-user-pass",
                                 credentials.string()},
        root_.path() / "client.out");
    ASSERT_TRUE(waitUntil([&] { return readFile(resolver).find("nameserver 10.8.0.1\n") != std::string::npos; }, 30s))
        << readFile(root_.path() / "client.out");
    const std::string found = runCommand({"getent", "ahostsv4", "welcome.demo.localhost"}).output;
    EXPECT_EQ(found.rfind("10.8.0.1 ", 0), 0u) << found;

    client->stop();  // OpenVPN ends on SIGTERM and runs its down script
    EXPECT_EQ(readFile(resolver), original);
}

}  // namespace
}  // namespace tunnelry::test
