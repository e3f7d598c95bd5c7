// The two files of the program's OpenVPN run, as root's OpenVPN gets them.
// Both lie in the user's folders, where the user may change or swap them at
// any moment: for a link to root's /etc/shadow, say, whose first two lines
// OpenVPN would send to the server as user name and password, again at every
// reconnect (auth-nocache), or for another configuration right after the
// look at the one that may run. So the helper opens each file once, through
// no link, checks that descriptor (a regular file of the program's user
// with no other name) and reads it. OpenVPN gets, in place of each path, a
// sealed copy (/proc/self/fd/N): of the credentials as read, and of the
// helper's own re-emission of the configuration it accepted
// (OpenVpnConfiguration.h). An installed program keeps the user's
// configuration only while it differs from the installation's, so when the
// user's file is absent, the installation's own client.conf is read.
#pragma once

#include <string>
#include <variant>

#include <sys/types.h>

#include "protocol/CommandShapes.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::helper {

// The installation's own files, as the helper finds them beside itself.
struct InstallationFiles {
    std::string script;         // the up and down script, tunnelry-dns
    std::string ca;             // the provider's CA, provider-ca.pem
    std::string configuration;  // client.conf
};

struct SealedRunFiles {
    UniqueFd configuration;
    UniqueFd credentials;
    // Whether the configuration's copy holds the added directives.
    bool added = false;
};

// The sealed copies of the configuration and credentials files named in
// files, or the one line that says why OpenVPN is not run. user: the
// program's user, whose files they must be; the configuration may be
// root's own too where it is the installation's (which nobody else can
// change), and only there.
// addedDirectives: lines of the helper's own, put after the accepted
// directives in the configuration's copy (OpenVPN's state relay), unless
// the configuration has OpenVPN leave for a daemon of its own: that one is
// not the process the helper started, and OpenVPN would end itself once
// its connection to the relay was refused or went with the process that
// made it.
std::variant<SealedRunFiles, std::string> sealRunFiles(const CommandFiles& files, uid_t user,
                                                       const InstallationFiles& installation,
                                                       const std::string& addedDirectives = {});

// The name under which a command that got fd reads it.
std::string descriptorPath(int fd);

}  // namespace tunnelry::helper
