// Wall-clock time from the system clock.
#include "platform/linux/SystemClock.h"

#include <chrono>

namespace tunnelry::platform {

// 1 January 2001 00:00:00 UTC in Unix time.
constexpr double kReferenceDate = 978307200.0;

double SystemClock::timeIntervalSinceReferenceDate()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - kReferenceDate;
}

}  // namespace tunnelry::platform
