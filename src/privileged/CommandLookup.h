// Finding the executable of a privileged command: a bare name is looked up
// in the program's fixed list of command folders only (never in PATH), a
// path is tested as it stands. Also the front end's usage text.
#pragma once

#include <optional>
#include <string>

#include "platform/posix/CommandSearch.h"

namespace tunnelry {

// The executable test and the search of the command folder list, the same
// routines that the root side uses to check what it is asked to run.
using posix::findInPath;
using posix::isExecutableFile;

// The usage text of the command front end.
extern const char* const kUsageText;

// Writes the usage text to fd.
void printUsage(int fd);

// Writes all of text to fd.
void writeText(int fd, const std::string& text);

}  // namespace tunnelry
