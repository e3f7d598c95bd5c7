// The configuration's copy that root's OpenVPN reads ends with the helper's
// two directives for OpenVPN's state relay; the tests of what else the copy
// holds compare what comes before them.
#pragma once

#include <regex>
#include <string>

namespace tunnelry::test {

// The copy without the relay's two directives at its end; a copy without
// them comes back with a line that says so, which no expected text holds.
inline std::string withoutRelayDirectives(const std::string& copy)
{
    static const std::regex kDirectives("management /run/tunnelry-state-[A-Za-z0-9]{6}/state unix\nmanagement-client\n$");
    std::smatch match;
    if (!std::regex_search(copy, match, kDirectives))
        return copy + "(no relay directives)\n";
    return copy.substr(0, static_cast<std::size_t>(match.position(0)));
}

}  // namespace tunnelry::test
