// The servers of a lab.
#include "LabServers.h"

#include "ShellCommands.h"

namespace tunnelry::test {

// Composes the shell commands and calls that place a lab's servers in a held namespace. The
// OpenVPN server starts on a thread that callInside has finished with before it returns, so the
// captured result is ready; it stays false when the namespace could not be entered.
bool startServerIn(const HeldNetworkNamespace& where, OpenVpnTestServer& server, int port, int subnet)
{
    bool started = false;
    where.callInside([&] { started = server.start(port, subnet); });
    return started;
}

std::string dnsmasqCommand(const std::string& address, const std::filesystem::path& pidFile,
                           const std::string& answers, const std::filesystem::path& queryLog)
{
    // An empty configuration file and the --no options keep the machine's own resolver settings
    // and hosts out of the answers.
    std::string command = "dnsmasq --conf-file=/dev/null --user=root --no-resolv --no-hosts --no-poll "
                          "--bind-interfaces --listen-address=" + address + " --port=53";
    if (!queryLog.empty())
        command += " --log-queries --log-facility='" + queryLog.string() + "'";
    // The answers stay unquoted so that the shell splits them into separate options.
    return command + " --pid-file='" + pidFile.string() + "' " + answers;
}

int startWebServer(const HeldNetworkNamespace& where, const std::filesystem::path& folder, int port)
{
    // The module serves its current folder, so && keeps it from starting elsewhere when cd fails.
    return std::stoi(output(where.in("sh -c 'cd \"" + folder.string() + "\" && /usr/bin/python3 -m http.server " +
                                     std::to_string(port) + " --bind :: >/dev/null 2>&1 & echo $!'")));
}

}  // namespace tunnelry::test
