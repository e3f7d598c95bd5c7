// Opening a path that lies in a user's folder from the root side: the user
// may swap any part of it for a link at any moment, so no link is followed,
// in the last part or in any folder on the way.
#pragma once

#include <string>

namespace tunnelry::posix {

// openat2 of path with flags (O_NOFOLLOW and O_CLOEXEC added) and no
// symbolic or /proc link resolved anywhere in it: a descriptor, or -1 with
// errno (ELOOP for a link met on the way). With O_PATH a link as the last
// part comes back as the link itself.
int openWithoutLinks(const std::string& path, int flags);

}  // namespace tunnelry::posix
