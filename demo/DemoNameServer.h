// The demo's name server: a dnsmasq at the tunnel ends of the demo's
// OpenVPN servers, which push it to their clients. It knows one name of the
// demo's own, so that a lookup of it shows that the name servers of the
// tunnel are the ones asked while it is up. Run only inside the run's own
// network namespace, as root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tunnelry::demo {

class DemoNameServer {
public:
    // Starts dnsmasq listening on the addresses, answering name with
    // answer; its log and process id go into folder.
    DemoNameServer(const std::filesystem::path& folder, const std::vector<std::string>& addresses,
                   const std::string& name, const std::string& answer);
    ~DemoNameServer();  // stops it
    DemoNameServer(const DemoNameServer&) = delete;
    DemoNameServer& operator=(const DemoNameServer&) = delete;

private:
    std::filesystem::path pidFile_;
};

// The server's --push options that hand its clients the name server at
// address: the older "dhcp-option DNS" form, or OpenVPN 2.6's "dns" option.
std::string pushNameServer(const std::string& address, bool newerForm);

}  // namespace tunnelry::demo
