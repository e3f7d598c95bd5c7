// Every process below the helper. The helper is the subreaper of what it
// starts, so a command's child that leaves its process group or session
// (setsid, a daemon's double fork) still ends up below it, and is ended
// with the rest.
#pragma once

#include <chrono>
#include <vector>

#include <sys/types.h>

namespace tunnelry::helper {

// The live processes below this one, read from /proc.
std::vector<pid_t> liveDescendants();

// Whether process is ancestor itself or a process below it, by the parents
// that /proc gives.
bool isSelfOrBelow(pid_t process, pid_t ancestor);

// Ends every process below this one: SIGTERM, then, for whatever is left
// after grace, SIGSTOP and SIGKILL, again and again, reaping them all.
// Returns only when no child is left to wait for, which for a subreaper
// means that nothing is left below it; until then it keeps killing.
void endDescendants(std::chrono::milliseconds grace);

}  // namespace tunnelry::helper
