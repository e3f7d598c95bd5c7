// Paths and texts that the launch computes: pure functions, tested alone.
#pragma once

#include <string>
#include <string_view>

namespace tunnelry {

// folder + "/" + name: the name's leading slashes dropped, and no "/" added
// when the folder already ends in one. An empty folder stands for the root
// ("" and "x" give "/x"). The one path join of the program: the launch's
// paths and the command lookup's candidates are made with it.
std::string joinPath(std::string_view folder, std::string_view name);

// Milliseconds since the reference date as plain digits, rounded to the
// nearest whole number ("%.0f" of seconds * 1000).
std::string launchStamp(double secondsSinceReferenceDate);

}  // namespace tunnelry
