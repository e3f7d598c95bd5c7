// tunnelry-demo: the local demo provider. It serves the provisioning service
// on 127.0.0.1 (server list, the account for the code "demo", the signed
// driver package) and, as root in a network namespace that holds loopback
// alone, runs OpenVPN servers for that account on ports 1194 and 5000. It
// runs until SIGTERM or SIGINT and then stops what it started.
//
//   tunnelry-demo --folder DIR [--port PORT] [--resources DIR] [--dns-name NAME]
//
// DIR holds signing-key.pem (Ed25519, made once by ./run), the account's
// password (made here once, mode 0600) and the service's CA bundle, which it
// writes at every start. With --resources, the OpenVPN configuration that
// trusts the demo's servers is written there as client.conf while it runs.
// With --dns-name, the OpenVPN servers push a name server of the demo's
// (dnsmasq at their tunnel ends) that answers NAME: only ./run gives it,
// inside a namespace whose /etc/resolv.conf is the run's own file.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DemoNameServer.h"
#include "DemoPackage.h"
#include "DemoService.h"
#include "OpenVpnTestServer.h"
#include "TestProvider.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

namespace fs = std::filesystem;
using namespace tunnelry;

namespace {

constexpr int kDefaultPort = 47443;

struct Options {
    int port = kDefaultPort;
    fs::path folder;
    std::optional<fs::path> resources;
    std::optional<std::string> dnsName;
};

[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "tunnelry-demo: " << problem << "\n"
              << "usage: tunnelry-demo --folder DIR [--port PORT] [--resources DIR] [--dns-name NAME]\n";
    std::exit(2);
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            usage(name + " needs a value");
        const std::string value = argv[++i];
        if (name == "--folder") {
            options.folder = value;
        } else if (name == "--resources") {
            options.resources = value;
        } else if (name == "--dns-name") {
            options.dnsName = value;
        } else if (name == "--port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || port < 1 || port > 65535)
                usage("no port: " + value);
            options.port = static_cast<int>(port);
        } else {
            usage("unknown option " + name);
        }
    }
    if (options.folder.empty())
        usage("--folder is needed");
    return options;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return text.str();
}

// Written beside its place and renamed over it: OpenVPN or the window never
// read half a file.
void writeFileAtomically(const fs::path& path, const std::string& text, fs::perms perms)
{
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + partial.string());
    }
    fs::permissions(partial, perms);
    fs::rename(partial, path);
}

// The account's password: made once from the system's random source and
// kept for later runs, so that a password the program stored stays good. It
// is never built in, printed or logged.
std::string demoPassword(const fs::path& path)
{
    if (fs::exists(path)) {
        std::string text = readFile(path);
        text = text.substr(0, text.find('\n'));
        if (text.empty())
            throw std::runtime_error(path.string() + " holds no password");
        return text;
    }
    unsigned char random[18];
    if (RAND_bytes(random, sizeof random) != 1)
        throw std::runtime_error("no random bytes for the password");
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string password;
    for (unsigned char byte : random)
        password += alphabet[byte & 63];
    const tunnelry::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file || !tunnelry::posix::writeAll(file.get(), password + "\n"))
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    return password;
}

struct NameIndexFree {
    void operator()(struct if_nameindex* list) const { if_freenameindex(list); }
};

// The OpenVPN servers make tunnel devices and routes, so they only ever run
// where nothing but loopback exists: in a network namespace of the run's own.
bool onlyLoopbackHere()
{
    const std::unique_ptr<struct if_nameindex, NameIndexFree> list(::if_nameindex());
    if (!list)
        return false;
    for (const struct if_nameindex* entry = list.get(); entry->if_index != 0; ++entry)
        if (std::strcmp(entry->if_name, "lo") != 0)
            return false;
    return true;
}

// A folder that goes with everything in it when the demo stops.
class OwnFolder {
public:
    explicit OwnFolder(const fs::path& parent)
    {
        std::string pattern = (parent / "openvpn-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder in " + parent.string());
        path_ = pattern;
    }
    ~OwnFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The window shows the resources' client.conf: the demo's own while it runs,
// the shipped one again once it stops.
class DemoClientConfig {
public:
    DemoClientConfig(fs::path path, const std::string& text) : path_(std::move(path))
    {
        writeFileAtomically(path_, text, fs::perms(0644));
    }
    ~DemoClientConfig()
    {
        try {
            writeFileAtomically(path_, readFile(TUNNELRY_DEMO_SHIPPED_CLIENT_CONF), fs::perms(0644));
        } catch (const std::exception& error) {
            std::cerr << "tunnelry-demo: " << error.what() << "\n";
        }
    }
    DemoClientConfig(const DemoClientConfig&) = delete;
    DemoClientConfig& operator=(const DemoClientConfig&) = delete;

private:
    fs::path path_;
};

// The OpenVPN servers and the configuration that trusts them, as one.
struct Tunnels {
    OwnFolder folder;
    test::OpenVpnTestServer servers;
    std::optional<DemoClientConfig> config;
    std::optional<demo::DemoNameServer> nameServer;

    Tunnels(const fs::path& parent, const std::string& password, const std::optional<fs::path>& resources,
            const std::optional<std::string>& dnsName)
        : folder(parent), servers(folder.path().string(), demo::kUsername, password)
    {
        int subnet = 8;
        std::vector<std::string> tunnelEnds;
        for (int port : demo::kOpenVpnPorts) {
            // Each server's own end of its tunnels; the second server pushes
            // it in OpenVPN 2.6's newer form.
            const std::string end = "10." + std::to_string(subnet) + ".0.1";
            if (dnsName)
                servers.setExtraOptions(demo::pushNameServer(end, !tunnelEnds.empty()));
            tunnelEnds.push_back(end);
            if (!servers.start(port, subnet++))
                throw std::runtime_error("the OpenVPN server on port " + std::to_string(port) +
                                         " did not start:\n" + servers.logText(port));
        }
        if (dnsName)
            nameServer.emplace(folder.path(), tunnelEnds, *dnsName, tunnelEnds.front());
        if (resources) {
            const std::optional<std::string> text = demo::clientConfig(
                readFile(TUNNELRY_DEMO_SHIPPED_CLIENT_CONF), servers.inlineCaBlock(), test::OpenVpnTestServer::kServerName);
            if (!text)
                throw std::runtime_error("the shipped client.conf has no \"ca\" line to replace");
            config.emplace(*resources / "client.conf", *text);
        }
    }
};

// SIGTERM and SIGINT end the wait through a pipe, so that the stop runs on
// the main thread in the ordinary way. Handlers, unlike a blocked mask, are
// not passed on to the OpenVPN servers it starts.
int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 's';
    [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
}

void installStopHandlers()
{
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // A shell starts a background job with SIGINT ignored; the demo still
    // wants Ctrl-C to stop it.
    for (int signal : {SIGTERM, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

void waitForStopSignal()
{
    char byte;
    while (::read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

int run(const Options& options)
{
    installStopHandlers();
    fs::create_directories(options.folder);
    fs::permissions(options.folder, fs::perms::owner_all);

    const std::string password = demoPassword(options.folder / "password");
    const std::string package = demo::makeDriverPackage((options.folder / "kext.zip").string());
    const fs::path keyPath = options.folder / "signing-key.pem";
    if (!fs::exists(keyPath))
        throw std::runtime_error("no signing key at " + keyPath.string() +
                                 "; ./run makes it with: openssl genpkey -algorithm ed25519 -out " + keyPath.string());
    const std::string signature = demo::signPackage(package, keyPath.string());

    std::optional<Tunnels> tunnels;
    std::string tunnelNote;
    if (::geteuid() != 0)
        tunnelNote = "not started: the tunnel needs root (./run as root runs it all in a namespace of its own)";
    else if (!onlyLoopbackHere())
        tunnelNote = "not started: this network namespace has interfaces other than loopback";
    else
        tunnels.emplace(options.folder, password, options.resources, options.dnsName);

    test::TestProvider provider(test::TestProvider::Options{options.port, (options.folder / "service-ca.pem").string()});
    provider.setReply(test::TestProvider::kServerListPath, demo::serverList(TUNNELRY_DEMO_SERVER_DOMAIN_SUFFIX));
    provider.setReply(test::TestProvider::kDriverPackagePath, package);
    provider.setReply(std::string(test::TestProvider::kDriverPackagePath) + ".sig", signature);
    provider.setHandler(test::TestProvider::kAccountPath, [password](const test::TestProvider::Request& request) {
        return test::TestProvider::Reply{demo::accountReply(request.query, password)};
    });

    std::cout << "Tunnelry demo provider on " << provider.baseUrl() << "\n"
              << "  One-time code:   " << demo::kOneTimeCode << "\n"
              << "  Activation link: " << demo::activationLink(demo::kOneTimeCode, demo::kShortServerName) << "\n"
              << "  Account:         " << demo::kUsername << ", password in " << (options.folder / "password").string()
              << "\n"
              << "  OpenVPN servers: "
              << (tunnels ? "127.0.0.1 ports 1194 and 5000, and us" TUNNELRY_DEMO_SERVER_DOMAIN_SUFFIX
                            " where that name means 127.0.0.1"
                          : tunnelNote)
              << "\n"
              << (tunnels && options.dnsName ? "  Name server:     pushed by the OpenVPN servers at their tunnel ends "
                                               "10.8.0.1 and 10.9.0.1; it knows " + *options.dnsName + "\n"
                                             : std::string())
              << "  Service CA:      " << (options.folder / "service-ca.pem").string() << "\n"
              << "Stop it with Ctrl-C or SIGTERM." << std::endl;

    waitForStopSignal();
    std::cout << "Tunnelry demo provider stopping" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::cerr << "tunnelry-demo: " << error.what() << "\n";
        return 1;
    }
}
