// Shell commands of a root test's own, on its own paths and in its own
// namespaces, and the mounts of its own mount namespace.
#pragma once

#include <filesystem>
#include <string>

namespace tunnelry::test {

// Runs the command through the shell; a failure of the test when it does
// not exit 0.
void run(const std::string& command);

// True when the command, run through the shell, exits 0.
bool succeeds(const std::string& command);

// What the command, run through the shell, prints on standard output.
std::string output(const std::string& command);

// The file put over the path, in the test's own mount namespace only.
void bindMount(const std::filesystem::path& file, const std::filesystem::path& over);

// An empty tmpfs at the folder, in the test's own mount namespace only; the
// name shows whose it is in the mount table.
void mountTmpfs(const std::string& name, const std::filesystem::path& folder);

}  // namespace tunnelry::test
