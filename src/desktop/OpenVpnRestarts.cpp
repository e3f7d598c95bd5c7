// OpenVPN 2.6's words for a restart of its connection and for the
// connection up again.
#include "desktop/OpenVpnRestarts.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tunnelry::desktop {
namespace {

struct Words {
    OpenVpnLink link;
    std::string_view text;
};

// "SIGUSR1[soft,ping-restart] received, process restarting"
// "SIGHUP[hard,] received, process restarting"
// "Restart pause, 5 second(s)"
// "Initialization Sequence Completed"
constexpr std::array<Words, 3> kWords{{
    {OpenVpnLink::Restarting, "] received, process restarting"},
    {OpenVpnLink::Restarting, "Restart pause, "},
    {OpenVpnLink::Up, "Initialization Sequence Completed"},
}};

// Enough to hold the longest words, begun in one piece and ended in the next.
constexpr std::size_t kKept = 64;

}  // namespace

std::optional<OpenVpnLink> OpenVpnRestartWatch::take(std::string_view appended)
{
    const std::size_t searchedBefore = tail_.size();
    std::remove_copy(appended.begin(), appended.end(), std::back_inserter(tail_), '\n');
    // The words that end last are what OpenVPN says now.
    std::optional<OpenVpnLink> told;
    std::size_t latest = 0;
    for (const Words& words : kWords)
        for (std::size_t at = tail_.find(words.text); at != std::string::npos; at = tail_.find(words.text, at + 1)) {
            const std::size_t end = at + words.text.size();
            if (end > searchedBefore && end >= latest) {
                latest = end;
                told = words.link;
            }
        }
    if (tail_.size() > kKept)
        tail_.erase(0, tail_.size() - kKept);
    return told;
}

}  // namespace tunnelry::desktop
