// Paths and the command search: the one path join of the program, the
// executable test, and the search of a ":"-separated list of folders. Used
// by the program's command front end and by the root side, which must find
// the same executable for a name as the program did.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnelry::posix {

// folder + "/" + name: the name's leading slashes dropped, and no "/" added
// when the folder already ends in one. An empty folder stands for the root
// ("" and "x" give "/x").
std::string joinPath(std::string_view folder, std::string_view name);

// True when path may be executed by the real user and group and names a
// regular file (symbolic links followed).
bool isExecutableFile(const std::string& path);

// The first folder of searchList (":"-separated; empty pieces skipped, never
// taken for the current folder) that holds an executable file name; none
// when no folder does.
std::optional<std::string> findInPath(std::string_view name, std::string_view searchList);

}  // namespace tunnelry::posix
