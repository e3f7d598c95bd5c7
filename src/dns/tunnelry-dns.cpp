// tunnelry-dns: OpenVPN's up and down script in Tunnelry's client.conf, and
// the restore that the program runs with root rights when OpenVPN could not
// run its down script (it was killed, or the program was).
//
//   as OpenVPN's --up / --down script (script_type "up" or "down")
//   tunnelry-dns restore
//
// It takes nothing from the server but well-formed IP addresses and domain
// names; any other pushed value leaves the system's setting as it is. Its
// messages go to standard error; it writes nothing to standard output.
//
// The run that it works for is its parent, the OpenVPN that runs it as a
// script; the restore undoes only the setting of a run that is gone.
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

#include "dns/PushedDns.h"
#include "dns/ResolverSwitch.h"
#include "dns/TunnelRun.h"

extern char** environ;

int main(int argc, char** argv)
{
    using namespace tunnelry::dns;
    // Its messages may go to a reader that is gone (the program, when the
    // helper restores after it was killed): that must not stop the restore.
    // The tools it runs start with the default again.
    std::signal(SIGPIPE, SIG_IGN);

    Environment environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr)
            environment.emplace(std::string(static_cast<const char*>(*entry), equals), std::string(equals + 1));
    }
    const auto scriptType = environment.find("script_type");

    if (::geteuid() != 0) {
        std::cerr << "tunnelry-dns: needs root rights; nothing changed\n";
        return 1;
    }
    ChildCommands commands;
    ResolverSwitch resolver(ResolverPlaces{.root = "/", .stateFolder = TUNNELRY_DNS_STATE_FOLDER}, commands, std::cerr);

    if (scriptType == environment.end()) {
        if (argc == 2 && std::strcmp(argv[1], "restore") == 0)
            return resolver.restore();
        std::cerr << "usage: tunnelry-dns restore (or as OpenVPN's up and down script)\n";
        return 2;
    }
    const std::optional<TunnelRun> run = tunnelRunOf(::getppid());
    if (scriptType->second == "down")
        return resolver.down(run);
    if (scriptType->second != "up")
        return 0;
    if (!run) {
        std::cerr << "tunnelry-dns: the OpenVPN that runs this script is gone; nothing changed\n";
        return 1;
    }

    const PushedDnsReading reading =
        readPushedDns(environment, ServerReach{.otherPorts = resolver.manager() == ResolverManager::Resolved});
    if (reading.refusal) {
        std::cerr << "tunnelry-dns: " << *reading.refusal << "; the system's name servers stay as they are\n";
        return 0;
    }
    if (!reading.dns)
        return 0;
    const auto device = environment.find("dev");
    return resolver.up(device == environment.end() ? std::string() : device->second, *reading.dns, *run);
}
