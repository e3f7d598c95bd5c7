// Paths and the command search: the two path joins of the program, the
// executable test, and the search of a ":"-separated list of folders. Used
// by the program's command front end and by the root side, which must find
// the same executable for a name, and the same file for a path, as the
// program did.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnelry::posix {

// The command lookup's join, folder + "/" + name: the name's leading slashes
// dropped, and no "/" added when the folder already ends in one. An empty
// folder stands for the root ("" and "x" give "/x").
std::string joinPath(std::string_view folder, std::string_view name);

// The join of a folder and a name into a file's path, as the launch makes
// its paths: exactly one "/" between the two, whatever slashes the folder
// ends in or the name begins with. An empty folder gives the name alone,
// the root folder "/" + name.
std::string appendPathComponent(std::string_view folder, std::string_view name);

// True when path may be executed by the real user and group and names a
// regular file (symbolic links followed).
bool isExecutableFile(const std::string& path);

// The first folder of searchList (":"-separated; empty pieces skipped, never
// taken for the current folder) that holds an executable file name; none
// when no folder does.
std::optional<std::string> findInPath(std::string_view name, std::string_view searchList);

}  // namespace tunnelry::posix
