// What the user is told when administrator rights cannot even be asked for.
#include "platform/linux/ElevationProblems.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <sys/wait.h>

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

// pkexec's own lines when polkit said no (polkit 122).
constexpr std::string_view kRefusalLines[] = {
    "Error executing command as another user: Not authorized",
    "This incident has been reported.",
};

// Calls each non-blank line of messages, without its line end.
template <typename Visit>
void forEachLine(std::string_view messages, Visit visit)
{
    while (!messages.empty()) {
        const std::size_t end = messages.find('\n');
        std::string_view line = messages.substr(0, end);
        messages = end == std::string_view::npos ? std::string_view() : messages.substr(end + 1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        if (!line.empty())
            visit(line);
    }
}

// Bounds the words quoted to the user: pkexec's and the helper's are a few
// lines; anything longer is cut.
constexpr std::size_t kMaxQuoted = 600;

}  // namespace

bool isRefusal(int waitStatus, std::string_view messages)
{
    bool saidSomething = false;
    bool onlyRefusal = true;
    forEachLine(messages, [&](std::string_view line) {
        saidSomething = true;
        if (std::find(std::begin(kRefusalLines), std::end(kRefusalLines), line) == std::end(kRefusalLines))
            onlyRefusal = false;
    });
    if (!saidSomething)
        return true;
    return onlyRefusal && waitStatus >= 0 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 127;
}

std::string elevationFailureText(const std::string& program, int waitStatus, std::string_view messages)
{
    std::string text = std::string(kCannotAsk) + "the program " + program;
    if (waitStatus >= 0 && WIFEXITED(waitStatus))
        text += " ended with status " + std::to_string(WEXITSTATUS(waitStatus));
    else if (waitStatus >= 0 && WIFSIGNALED(waitStatus))
        text += " was ended by signal " + std::to_string(WTERMSIG(waitStatus));
    else
        text += " ended";
    std::string words;
    forEachLine(messages, [&words](std::string_view line) {
        if (!words.empty())
            words += ' ';
        words += line;
    });
    if (words.size() > kMaxQuoted)
        words = words.substr(0, kMaxQuoted) + "...";
    text += words.empty() ? std::string(" and said nothing") : " and said: " + words;
    return text;
}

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
