// The two files of the program's OpenVPN run, as root's OpenVPN gets them.
// Both lie in the user's folders, where the user may change or swap them at
// any moment: for a link to root's /etc/shadow, say, whose first two lines
// OpenVPN would send to the server as user name and password, again at every
// reconnect (auth-nocache), or for another configuration right after the
// look at the one that may run. So the helper opens each file once, through
// no link, checks that descriptor (a regular file of the program's user
// with no other name), reads it, looks at what it read, and hands OpenVPN a
// sealed copy of exactly that (/proc/self/fd/N) in place of the path.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <sys/types.h>

#include "protocol/CommandShapes.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::helper {

struct SealedRunFiles {
    UniqueFd configuration;
    UniqueFd credentials;
};

// The sealed copies of the configuration and credentials files named in
// files, or the one line that says why OpenVPN is not run. user: the
// program's user, whose files they must be; the configuration may be
// root's own too (an installation's, which nobody else can change).
// ownScript: the build's up and down script (see OpenVpnConfiguration.h).
std::variant<SealedRunFiles, std::string> sealRunFiles(const CommandFiles& files, uid_t user,
                                                       std::string_view ownScript);

// The name under which a command that got fd reads it.
std::string descriptorPath(int fd);

}  // namespace tunnelry::helper
