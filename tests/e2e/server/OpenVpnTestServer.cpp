// A real OpenVPN server on 127.0.0.1 for the end-to-end tests.
#include "OpenVpnTestServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunnelry::test {

namespace fs = std::filesystem;

namespace {

// Sets up a short-lived CA, a server certificate and an account check in one folder and runs
// OpenVPN servers from it. The constructor makes the files that start() names on the command line;
// start() records the pid of each server that came up, and the destructor stops those. The servers
// report back through the folder: pid files, logs and received accounts are read as text, and a
// missing file reads as empty.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is written and closed before its permissions are set and
// before a caller goes on to use it.
void writeFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
{
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

// The folder's paths hold no quote: they are the test's own temporary folders.
void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("test server set-up failed: " + command);
}

std::string systemOpenVpn()
{
    for (const char* candidate : {"/usr/sbin/openvpn", "/usr/local/sbin/openvpn", "/usr/bin/openvpn"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    throw std::runtime_error("OpenVPN is not installed");
}

}  // namespace

OpenVpnTestServer::OpenVpnTestServer(std::string folder, std::string username, std::string password)
    : folder_(std::move(folder)), username_(std::move(username)), password_(std::move(password))
{
    const std::string f = "'" + folder_ + "'";
    // The CA comes first because it signs the server's certificate. That certificate carries
    // kServerName, the name the client's verify-x509-name asks for, and -nodes leaves the keys
    // without a passphrase, so that a detached server can start unattended.
    run("cd " + f +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt"
        " -days 2 -subj /CN=TunnelryTestCA -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign >openssl.log 2>&1"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
        " -subj /CN=" + std::string(kServerName) + " >>openssl.log 2>&1"
        " && printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature,keyAgreement\\n"
        "extendedKeyUsage=serverAuth\\n' >server.ext"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2"
        " -extfile server.ext >>openssl.log 2>&1");

    // The account is checked the way a provider's server checks it: OpenVPN
    // hands the script a file with the user name and the password.
    writeFile(fs::path(folder_) / "account", username_ + "\n" + password_ + "\n");
    writeVerifyScript("");
    // A process takes its name from the path it is started by, so this link is what keeps "killall
    // openvpn" off the servers.
    fs::create_symlink(systemOpenVpn(), fs::path(folder_) / "ovpn-test-server");
}

void OpenVpnTestServer::writeVerifyScript(const std::string& firstLines)
{
    writeFile(fs::path(folder_) / "verify.sh",
              "#!/bin/sh\n" + firstLines +
                  "[ \"$(sed -n 1p \"$1\")\" = \"$(sed -n 1p '" + folder_ + "/account')\" ] &&\n"
                  "[ \"$(sed -n 2p \"$1\")\" = \"$(sed -n 2p '" + folder_ + "/account')\" ]\n",
              fs::perms::owner_all);
}

void OpenVpnTestServer::recordAccounts()
{
    writeFile(fs::path(folder_) / "received", "");
    writeVerifyScript("cat \"$1\" >>'" + folder_ + "/received'\n");
}

std::string OpenVpnTestServer::receivedAccounts() const
{
    return readFile(fs::path(folder_) / "received");
}

OpenVpnTestServer::~OpenVpnTestServer()
{
    for (int pid : pids_)
        ::kill(pid, SIGTERM);
    // The servers have all had their SIGTERM by now, so they end side by side. Signal 0 only asks
    // whether a process still exists; the wait is at most 100 times 50 ms, 5 seconds, for each.
    for (int pid : pids_)
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool OpenVpnTestServer::start(int port, int subnet)
{
    const std::string p = std::to_string(port);
    const std::string f = "'" + folder_ + "'";
    // --daemon detaches it from the test: it is nobody's child but the
    // namespace's first process.
    run("cd " + f + " && ./ovpn-test-server --daemon --writepid server-" + p + ".pid --log server-" + p + ".log" +
        " --dev srv" + std::to_string(subnet) + " --dev-type tun --proto tcp-server --local " + localAddress_ + " --port " + p +
        " --server 10." + std::to_string(subnet) + ".0.0 255.255.255.0 --topology subnet" +
        " --ca ca.crt --cert server.crt --key server.key --dh none --keepalive 10 60" +
        " --auth-user-pass-verify " + f + "/verify.sh via-file --script-security 2 --tmp-dir " + f +
        " --verify-client-cert none --username-as-common-name --duplicate-cn --verb 3 " + extraOptions_);
    for (int i = 0; i < 200; ++i) {
        const std::string pid = readFile(fs::path(folder_) / ("server-" + p + ".pid"));
        if (!pid.empty() && portAccepts(port, localAddress_)) {
            pids_.push_back(std::stoi(pid));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string OpenVpnTestServer::inlineCaBlock() const
{
    return "<ca>\n" + readFile(fs::path(folder_) / "ca.crt") + "</ca>\n";
}

std::string OpenVpnTestServer::logText(int port) const
{
    return readFile(fs::path(folder_) / ("server-" + std::to_string(port) + ".log"));
}

// Numeric entries of /proc are the processes. One that ends during the walk reads as an empty
// name, and a name over 15 characters finds no ordinary process, since Linux cuts comm there.
std::vector<int> processesNamed(const std::string& name)
{
    std::vector<int> pids;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string comm = readFile(entry.path() / "comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == name)
            pids.push_back(std::stoi(pid));
    }
    return pids;
}

// An address that inet_pton cannot parse gives false without a connection attempt.
bool portAccepts(int port, const std::string& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) == 1 &&
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
    ::close(fd);
    return ok;
}

}  // namespace tunnelry::test
