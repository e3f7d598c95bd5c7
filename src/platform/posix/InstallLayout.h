// Where the program's resources lie relative to the folder that holds its
// binaries' folders: <prefix>/share/tunnelry when installed, <build>/resources
// in the build tree. The program and its root helper find them by the same
// rule, from their own places.
#pragma once

#include <string>

namespace tunnelry::posix {

// The folder of the running executable; empty when it cannot be read.
std::string executableFolder();

// The resources folder under prefix.
std::string resourcesFolderUnder(const std::string& prefix);

}  // namespace tunnelry::posix
