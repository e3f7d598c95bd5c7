// What the user is told when administrator rights cannot even be asked for.
#include "platform/linux/ElevationProblems.h"

#include <cstring>

#include "protocol/HelperProtocol.h"

namespace tunnelry::platform {

namespace {

constexpr std::string_view kCannotAsk = "Tunnelry cannot ask for administrator rights: ";

bool saysAny(std::string_view messages, std::initializer_list<std::string_view> lines)
{
    for (std::string_view line : lines)
        if (messages.find(line) != std::string_view::npos)
            return true;
    return false;
}

}  // namespace

std::string missingElevationProgramText(const std::string& program, int error)
{
    return std::string(kCannotAsk) + "the program " + program + " cannot be started (" + std::strerror(error) +
           "). Install it with \"sudo apt-get install pkexec\" and start Tunnelry again.";
}

std::optional<std::string> helperRefusalText(std::string_view messages)
{
    const std::string lead = std::string("tunnelry-helper: ") + helper::kRefusingToStart;
    for (std::size_t at = messages.find(lead); at != std::string_view::npos; at = messages.find(lead, at + 1)) {
        if (at != 0 && messages[at - 1] != '\n')
            continue;
        const std::size_t start = at + lead.size();
        const std::size_t end = messages.find('\n', start);
        if (end == std::string_view::npos)
            return std::nullopt;  // a line cut short says nothing sure
        return "Tunnelry cannot start its root helper: " + std::string(messages.substr(start, end - start)) + ".";
    }
    return std::nullopt;
}

std::optional<std::string> elevationProblemText(std::string_view messages)
{
    // pkexec's own words (polkit 122): no agent registered for the session,
    // and none of its own because there is no terminal.
    if (saysAny(messages, {"No authentication agent found", "Error creating textual authentication agent",
                           "Error registering local authentication agent"}))
        return std::string(kCannotAsk) +
               "no polkit authentication agent runs in this desktop session. Start your desktop's agent, or "
               "install one (for example \"sudo apt-get install lxpolkit\") and start Tunnelry again.";
    // The polkit daemon is not running, or the system bus that leads to it.
    if (saysAny(messages, {"Error getting authority", "Error checking for authorization"}))
        return std::string(kCannotAsk) +
               "the polkit service does not answer. Install it with \"sudo apt-get install polkitd\", make "
               "sure the system bus and polkit run (\"sudo systemctl start polkit\") and start Tunnelry again.";
    return std::nullopt;
}

}  // namespace tunnelry::platform
