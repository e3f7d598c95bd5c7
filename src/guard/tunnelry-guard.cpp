// tunnelry-guard: the leak guard's root side. Run with root rights only, by
// the program (through its helper, or as its own child when it runs as
// root):
//
//   tunnelry-guard on PORT [SERVER...]    hold back every packet but the
//                                         tunnel's, OpenVPN's to the server
//                                         (its addresses, or host names
//                                         resolved here) and the local link's
//   tunnelry-guard lock PORT [SERVER...]  the same guard, which the helper
//                                         keeps when the program is gone
//   tunnelry-guard off                    remove the guard
//   tunnelry-guard watch                  the keeper of a program that runs
//                                         as root (GuardWatch.h), on the
//                                         socket that is its standard input
//
// Every argument is parsed (ports as integers, addresses by inet_pton, host
// names by their spelling) and the nftables batch is written here from the
// parsed values and resolved addresses alone. A guard
// that cannot be put up leaves everything as it was and says so in one log
// line; the connection goes on without it.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <syslog.h>
#include <unistd.h>

#include "guard/GuardCommand.h"
#include "guard/GuardRuleset.h"
#include "guard/GuardWatch.h"
#include "guard/LocalNetworks.h"
#include "guard/NftBatch.h"
#include "guard/ServerNames.h"
#include "protocol/CommandShapes.h"

int main(int argc, char** argv)
{
    using namespace tunnelry::guard;
    constexpr const char* kName = "tunnelry-guard";
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::optional<GuardCommand> command;
    if (arguments == std::vector<std::string>{"watch"}) {
        // The program's terminal going, or its Ctrl-C, is no end of the
        // program's: the socket closing is.
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGINT, SIG_IGN);
        if (!guardLeftToTakeDown(STDIN_FILENO))
            return 0;
        command = GuardCommand{};
    } else {
        command = parseGuardCommand(arguments);
    }
    if (!command) {
        std::fprintf(stderr, "usage: %s on|lock PORT [SERVER...] | %s off\n", kName, kName);
        return 1;
    }
    const std::string searchList = tunnelry::helper::builtInSearchList();
    // Nothing to take down is no failure: without nft, or without nftables
    // in the kernel, there is no table either, and the launch's removal
    // says nothing at every start.
    if (command->kind == GuardCommand::Kind::Off && !tableExists(kTableFamily, kTableName, searchList))
        return 0;
    command = withResolvedNames(std::move(*command));
    const std::vector<IpNetwork> local =
        command->kind == GuardCommand::Kind::On ? directlyConnectedNetworks() : std::vector<IpNetwork>{};
    const std::string failure = applyBatch(guardBatch(*command, local), searchList);
    if (failure.empty())
        return 0;
    // In the program's own log: the user sees why the guard is not there.
    const std::string line = std::string(command->kind == GuardCommand::Kind::On
                                             ? "No leak guard, the connection goes on without it: "
                                             : "The leak guard could not be removed: ") +
                             failure;
    ::openlog("Tunnelry", LOG_PID, LOG_USER);
    ::syslog(LOG_WARNING, "%s", line.c_str());
    ::closelog();
    std::fprintf(stderr, "%s: %s\n", kName, line.c_str());
    return 1;
}
