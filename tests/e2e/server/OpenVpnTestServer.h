// A real OpenVPN server on 127.0.0.1 for the end-to-end tests: certificates
// made at test time, a user name and password checked by a script, TCP,
// 10.x addresses handed out. Run only inside the test's own network and PID
// namespace.
#pragma once

#include <string>
#include <vector>

namespace tunnelry::test {

class OpenVpnTestServer {
public:
    // folder: an empty folder of the test's own for keys, scripts and logs.
    OpenVpnTestServer(std::string folder, std::string username, std::string password);
    ~OpenVpnTestServer();  // stops every server it started
    OpenVpnTestServer(const OpenVpnTestServer&) = delete;
    OpenVpnTestServer& operator=(const OpenVpnTestServer&) = delete;

    // Starts one server process on 127.0.0.1:port (TCP) whose clients get
    // addresses in 10.<subnet>.0.0/24. It runs detached under a process name
    // other than "openvpn", so "killall openvpn" leaves it alone and a wait
    // for the test's own children never waits for it. Returns when the port
    // accepts connections; false when it never did.
    bool start(int port, int subnet);

    // For servers started after the call: the address they listen on
    // (127.0.0.1 unless set), and further options for their command line,
    // as shell words (such as --push 'dhcp-option DNS 10.8.0.1').
    void setLocalAddress(std::string address) { localAddress_ = std::move(address); }
    void setExtraOptions(std::string options) { extraOptions_ = std::move(options); }

    // For servers started after the call: every account that a client sends
    // is kept, so that a test can tell what reached the server.
    void recordAccounts();
    // The accounts received since recordAccounts(), each as the two lines
    // of the file that OpenVPN hands its check.
    std::string receivedAccounts() const;

    // The CA the client must trust, as the inline block of a configuration.
    std::string inlineCaBlock() const;
    // The server's certificate name.
    static constexpr const char* kServerName = "tunnelry-test-server";

    // The text of the server's log for the port, for failure messages.
    std::string logText(int port) const;

private:
    // The account check, with firstLines (shell) before it.
    void writeVerifyScript(const std::string& firstLines);

    std::string folder_;
    std::string username_;
    std::string password_;
    std::vector<int> pids_;
    std::string localAddress_ = "127.0.0.1";
    std::string extraOptions_;
};

// Every process of the namespace whose command name is exactly name.
std::vector<int> processesNamed(const std::string& name);

// True when a TCP connection to address:port (127.0.0.1 unless given) is
// accepted.
bool portAccepts(int port, const std::string& address = "127.0.0.1");

}  // namespace tunnelry::test
