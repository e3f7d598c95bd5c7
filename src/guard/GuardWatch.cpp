// Following the program's words about its guard until the program is gone.
#include "guard/GuardWatch.h"

#include <cerrno>

#include <unistd.h>

#include "platform/posix/BoundedLines.h"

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
    posix::BoundedLineReader lines(kLongestLine);
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (const std::string& line : lines.take(std::string_view(buffer, static_cast<std::size_t>(n))))
            if (const std::optional<ToldGuard> told = toldGuardOf(line))
                last = *told;
    }
    return last == ToldGuard::On;
}

}  // namespace tunnelry::guard
