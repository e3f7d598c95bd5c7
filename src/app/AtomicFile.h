// Whole-file writes that replace a file as a whole or not at all: the
// configuration and the credentials file that OpenVPN reads, the driver
// package.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace tunnelry {

// Writes contents to a new file next to path (created exclusively, never
// through a link, with the mode from the moment it exists), flushes it to
// disk and renames it over path. Returns none on success, otherwise a
// description of the failure that names the path.
std::optional<std::string> writeFileAtomically(const std::string& path, const std::string& contents, mode_t mode);

// The name a write of path uses before the rename: path + ".part-" + six
// letters or digits.
bool isPartialFileName(const std::string& name, const std::string& finalName);

}  // namespace tunnelry
