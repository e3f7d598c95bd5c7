// The leak guard's commands, as the program sends them to the root side and
// as the root side takes them: "on PORT [SERVER...]" (the VPN server's port
// and its addresses or host name), "lock PORT [SERVER...]" (the same guard,
// kept after the program has gone: the user's lockdown) and "off". Every value is parsed here, and the root
// side only ever runs the vector that it prints again from what was parsed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "guard/GuardAddress.h"

namespace tunnelry::guard {

// More addresses than a server name ever has is no command of the program's.
inline constexpr std::size_t kMostServerAddresses = 16;

struct GuardCommand {
    enum class Kind { On, Off };
    Kind kind = Kind::Off;
    bool kept = false;  // On: the guard stays when the program is gone
    int port = 0;       // On: the server's TCP port
    std::vector<IpAddress> servers;
    // Host names of the server, which the root side resolves itself: its
    // lookups pass the guard that is up, a user's do not.
    std::vector<std::string> serverNames;

    bool operator==(const GuardCommand&) const = default;
};

// arguments: the command's arguments, without the program's path.
std::optional<GuardCommand> parseGuardCommand(const std::vector<std::string>& arguments);
std::vector<std::string> guardArguments(const GuardCommand& command);

// A host name as DNS spells one: dot-separated labels of letters, digits
// and hyphens, none beginning or ending with a hyphen, 253 characters at most.
bool isHostName(const std::string& text);

}  // namespace tunnelry::guard
