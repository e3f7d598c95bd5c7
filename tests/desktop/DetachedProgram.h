// Programs that the desktop tests start beside themselves, detached: the
// command runner under test waits until the test process has no child left,
// so the bus, the X server and the notification daemon must not be its
// children.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tunnelry::test {

// Starts the program with its parent gone at once. The write end of a pipe
// is its descriptor 3; the first line it writes there (the bus address, the
// display number) is returned, empty when none came within ten seconds or
// when waitForLine is false. pid receives the program's process id.
std::string startDetached(std::vector<std::string> arguments, pid_t& pid, bool waitForLine = true);

// Ends the programs with SIGTERM when this process ends, however it ends.
void endWithThisProcess(const std::vector<pid_t>& programs);

}  // namespace tunnelry::test
