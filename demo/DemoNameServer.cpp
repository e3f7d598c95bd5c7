// The demo's dnsmasq, started detached and stopped by its process id.
#include "DemoNameServer.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tunnelry::demo {

DemoNameServer::DemoNameServer(const std::filesystem::path& folder, const std::vector<std::string>& addresses,
                               const std::string& name, const std::string& answer)
    : pidFile_(folder / "dnsmasq.pid")
{
    std::string listen;
    for (const std::string& address : addresses)
        listen += (listen.empty() ? "" : ",") + address;
    // The folder is the demo's own temporary one; the name, answer and
    // addresses are the demo's literals.
    const std::string command = "dnsmasq --conf-file=/dev/null --user=root --no-resolv --no-hosts --no-poll"
                                " --bind-interfaces --listen-address=" + listen + " --port=53 --address=/" + name +
                                "/" + answer + " --log-queries --log-facility='" + (folder / "dnsmasq.log").string() +
                                "' --pid-file='" + pidFile_.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the demo's name server did not start (is dnsmasq installed?)");
}

DemoNameServer::~DemoNameServer()
{
    int pid = 0;
    if (std::ifstream(pidFile_) >> pid && pid > 0)
        ::kill(pid, SIGTERM);
}

std::string pushNameServer(const std::string& address, bool newerForm)
{
    return newerForm ? "--push 'dns server 1 address " + address + "'" : "--push 'dhcp-option DNS " + address + "'";
}

}  // namespace tunnelry::demo
