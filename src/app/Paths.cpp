// Paths and texts that the launch computes.
#include "app/Paths.h"

#include <cstdio>

namespace tunnelry {

std::string launchStamp(double secondsSinceReferenceDate)
{
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.0f", secondsSinceReferenceDate * 1000.0);
    return digits;
}

}  // namespace tunnelry
