// Paths and texts that the launch computes: pure functions, tested alone.
#pragma once

#include <string>
#include <string_view>

namespace tunnelry {

// folder + "/" + name with exactly one "/" between the two, whether or not
// the folder ends in "/" or the name begins with one.
std::string appendPathComponent(std::string_view folder, std::string_view name);

// Milliseconds since the reference date as plain digits, rounded to the
// nearest whole number ("%.0f" of seconds * 1000).
std::string launchStamp(double secondsSinceReferenceDate);

bool isValidUtf8(std::string_view text);

}  // namespace tunnelry
