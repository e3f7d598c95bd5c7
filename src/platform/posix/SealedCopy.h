// A copy of some bytes that nobody can change any more: a sealed memfd. The
// root side hands it to a command in place of a user's file, so that what
// the command reads, however often it reads it, is what was checked.
#pragma once

#include <string_view>

#include "platform/posix/UniqueFd.h"

namespace tunnelry::posix {

// An anonymous file holding bytes, readable by its owner only (mode 0400),
// sealed against writes, shrinking and growing, and against further seal
// changes. The descriptor is close-on-exec and its offset at the start;
// reopening /proc/self/fd/N reads the same bytes from the start again. None
// (errno set) when it could not be made.
UniqueFd sealedCopy(std::string_view bytes, const char* name);

}  // namespace tunnelry::posix
