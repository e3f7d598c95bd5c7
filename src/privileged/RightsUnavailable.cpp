// When the rights could not even be asked for (no elevation program, no
// polkit daemon, no authentication agent), the launch cannot go on, and the
// user is told why: the layer names what is missing and how to get it, and
// the same text goes to an alert and to one log line. A cancel or refusal at
// a real dialog stays silent (see the launch).
#include "app/AppDelegate.h"

namespace tunnelry {

void AppDelegate::reportRightsUnavailable()
{
    std::string reason = platform_.authorization.unavailableReason();
    if (reason.empty())
        reason = "Tunnelry cannot ask for administrator rights.";
    log(reason);
    // The alert stands alone: the window behind it has not been filled by
    // the launch and never will be.
    if (window())
        window()->setHidden(true);
    platform_.alert.runModal(reason, "OK");
    platform_.exitProcess(1);
}

}  // namespace tunnelry
