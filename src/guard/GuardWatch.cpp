// Following the program's words about its guard until the program is gone.
#include "guard/GuardWatch.h"

#include <cerrno>

#include <unistd.h>

namespace tunnelry::guard {
namespace {

// No word of the program's is longer; a longer line is no word of its.
constexpr std::size_t kLongestLine = 8;

}  // namespace

std::optional<ToldGuard> toldGuardOf(std::string_view line)
{
    if (line == "on")
        return ToldGuard::On;
    if (line == "lock")
        return ToldGuard::Lock;
    if (line == "off")
        return ToldGuard::Off;
    return std::nullopt;
}

bool guardLeftToTakeDown(int descriptor)
{
    ToldGuard last = ToldGuard::Off;
    std::string line;
    bool overlong = false;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                overlong = overlong || line.size() == kLongestLine;
                if (!overlong)
                    line.push_back(buffer[i]);
                continue;
            }
            if (const std::optional<ToldGuard> told = overlong ? std::nullopt : toldGuardOf(line))
                last = *told;
            line.clear();
            overlong = false;
        }
    }
    return last == ToldGuard::On;
}

}  // namespace tunnelry::guard
