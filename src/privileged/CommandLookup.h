// Finding the executable of a privileged command: a bare name is looked up
// in the program's fixed list of command folders only (never in PATH), a
// path is tested as it stands. Also the front end's usage text.
#pragma once

#include <optional>
#include <string>

namespace tunnelry {

// True when path may be executed by the real user and group and names a
// regular file (symbolic links followed).
bool isExecutableFile(const std::string& path);

// The first folder of searchList (":"-separated; empty pieces skipped, never
// taken for the current folder) that holds an executable file name; none
// when no folder does.
std::optional<std::string> findInPath(const std::string& name, const std::string& searchList);

// The usage text of the command front end.
extern const char* const kUsageText;

// Writes the usage text to fd.
void printUsage(int fd);

// Writes all of text to fd.
void writeText(int fd, const std::string& text);

}  // namespace tunnelry
