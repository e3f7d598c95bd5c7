// Paths and texts that the launch computes: pure functions, tested alone.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/CommandSearch.h"

namespace tunnelry {

// The launch's join of a folder and a name: exactly one "/" between them.
using posix::appendPathComponent;

// Milliseconds since the reference date as plain digits, rounded to the
// nearest whole number ("%.0f" of seconds * 1000).
std::string launchStamp(double secondsSinceReferenceDate);

}  // namespace tunnelry
