// The leak guard's commands, as the program sends them to the root side and
// as the root side takes them: "on PORT [ADDRESS...]" (the VPN server's
// port and addresses), "lock PORT [ADDRESS...]" (the same guard, kept after
// the program has gone: the user's lockdown) and "off". Every value is parsed here, and the root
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

    bool operator==(const GuardCommand&) const = default;
};

// arguments: the command's arguments, without the program's path.
std::optional<GuardCommand> parseGuardCommand(const std::vector<std::string>& arguments);
std::vector<std::string> guardArguments(const GuardCommand& command);

}  // namespace tunnelry::guard
