// OpenVPN 2.6's own words for the causes that keep a tunnel from coming up.
#include "desktop/ConnectFailure.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tunnelry::desktop {
namespace {

struct Words {
    ConnectFailure cause;
    std::string_view opening;
    // One of these must follow the opening within the bound; empty: the
    // opening alone says it.
    std::array<std::string_view, 4> endings;
    std::size_t bound;
};

// A path may be as long as the system allows, an address with its port far
// shorter.
constexpr std::size_t kPathBound = 4096 + 64;
constexpr std::size_t kAddressBound = 96;

// "AUTH: Received control message: AUTH_FAILED"
// "TCP: connect to [AF_INET]127.0.0.1:1194 failed: Connection refused"
// "ERROR: Cannot open TUN/TAP dev /dev/net/tun: No such file or directory (errno=2)"
// "Options error: --ca fails with '/usr/share/tunnelry/ca.crt': No such file or directory (errno=2)"
constexpr std::array<Words, 4> kWords{{
    {ConnectFailure::Rejected, "Received control message: AUTH_FAILED", {}, 0},
    {ConnectFailure::NoAnswer,
     "TCP: connect to [",
     {"failed: Connection refused", "failed: Connection timed out", "failed: No route to host",
      "failed: Network is unreachable"},
     kAddressBound},
    {ConnectFailure::NoTunDevice,
     "Cannot open TUN/TAP dev ",
     {": No such file or directory", ": No such device", {}, {}},
     kPathBound},
    {ConnectFailure::CaMissing, "Options error: --ca fails with '", {"': No such file or directory", {}, {}, {}},
     kPathBound},
}};

// Where the words end in text, when they stand there complete; the search
// starts at from.
std::optional<std::size_t> endOfWords(std::string_view text, const Words& words, std::size_t from,
                                      std::size_t& opening)
{
    opening = text.find(words.opening, from);
    if (opening == std::string_view::npos)
        return std::nullopt;
    const std::size_t after = opening + words.opening.size();
    if (words.endings[0].empty())
        return after;
    const std::string_view rest = text.substr(after, words.bound);
    std::optional<std::size_t> nearest;
    for (std::string_view ending : words.endings) {
        if (ending.empty())
            continue;
        if (const std::size_t at = rest.find(ending); at != std::string_view::npos)
            nearest = std::min(nearest.value_or(at + ending.size()), at + ending.size());
    }
    return nearest ? std::optional<std::size_t>(after + *nearest) : std::nullopt;
}

}  // namespace

std::string couldNotConnectText(std::optional<ConnectFailure> cause)
{
    if (!cause)
        return "Could not connect";
    switch (*cause) {
    case ConnectFailure::Rejected:
        return "Could not connect: the user name or password was rejected";
    case ConnectFailure::NoAnswer:
        return "Could not connect: the server did not answer";
    case ConnectFailure::NoTunDevice:
        return "Could not connect: no tun device";
    case ConnectFailure::CaMissing:
        return "Could not connect: the provider's CA is missing";
    }
    return "Could not connect";
}

void OpenVpnOutputWatch::take(std::string_view appended)
{
    // What was kept has been searched already, but words that began in it
    // may end in what comes now.
    const std::size_t searchedBefore = tail_.size();
    tail_.reserve(tail_.size() + appended.size());
    std::remove_copy(appended.begin(), appended.end(), std::back_inserter(tail_), '\n');

    // The cause reported last is the one that counts: found by where each
    // cause's words end.
    std::size_t latest = 0;
    for (const Words& words : kWords) {
        std::size_t from = 0;
        std::size_t opening = 0;
        while (const std::optional<std::size_t> end = endOfWords(tail_, words, from, opening)) {
            if (*end > searchedBefore && *end >= latest) {
                latest = *end;
                cause_ = words.cause;
            }
            from = opening + 1;
        }
    }
    if (tail_.size() > kKept)
        tail_.erase(0, tail_.size() - kKept);
}

void OpenVpnOutputWatch::clear()
{
    tail_.clear();
    cause_.reset();
}

}  // namespace tunnelry::desktop
