// The three paths that the helper is started on, held against the user of
// the program that started it before it serves anything. Anyone may start
// the helper through the same approval that the program asks for at every
// launch, with any arguments; so a path counts only where it is that user's
// own: the driver bundle as tun.kext in a folder of the user's, the
// credentials file in a private folder of the user's, the configuration as
// the installation's own or in a folder of the user's. Each path is reached
// with no link in any of its parts.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "protocol/CommandShapes.h"

namespace tunnelry::helper {

// Why the helper does not start on files, as one line naming the path and
// the reason; none when all three are user's own. user: the program's user.
// installedConfiguration: the client.conf of the installation that this
// helper belongs to.
std::optional<std::string> startPathsRefusal(const CommandFiles& files, uid_t user,
                                             const std::string& installedConfiguration);

}  // namespace tunnelry::helper
