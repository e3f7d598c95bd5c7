// The guard's keeper for a program that runs as root and so has no helper
// to outlive it: it follows what the program tells it of the guard, one
// word a line ("on", "lock", "off", each told before the command runs), and
// when the program's end of the socket closes (the program has quit or was
// killed), takes down a guard that was last told "on". A "lock" guard
// stays, as the helper keeps it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnelry::guard {

enum class ToldGuard { On, Lock, Off };

// The guard that a line of the program's names; none for any other line.
std::optional<ToldGuard> toldGuardOf(std::string_view line);

// Follows the words on descriptor until it closes; true when the guard
// that was told last is one to take down now.
bool guardLeftToTakeDown(int descriptor);

}  // namespace tunnelry::guard
