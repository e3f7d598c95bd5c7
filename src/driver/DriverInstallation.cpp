// At every launch, after the driver package: the driver bundle is given the
// owner and modes a kernel loader demands and is loaded afresh, unloaded
// first whether or not an earlier launch had loaded it.
#include <sys/stat.h>

#include "app/AppDelegate.h"

namespace tunnelry {

void AppDelegate::installDriver()
{
    log("Loading " + kextPath_);
    // The bundle lies in the user's own folder, and chmod follows a link
    // named on its command line: with tun.kext replaced by a link, the
    // commands below would change, as root, the modes and owner of whatever
    // the link points at. Such a bundle is not touched at all. This look is
    // only the first: the user may swap the bundle right after it, so the
    // root side makes the chmod and chown itself, from a descriptor opened
    // with no link in any part of the path.
    struct stat st {};
    if (::lstat(kextPath_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        log("Driver bundle not installed: it is a symbolic link");
        return;
    }
    // The bundle's path travels as one argument, the last of each vector;
    // no shell sees it. "root:root" names the group of id 0 on Linux.
    const char* const kext = kextPath_.c_str();
    const char* const modes[] = {"sudo", "chmod", "-R", "755", kext};
    const char* const owner[] = {"sudo", "chown", "-R", "root:root", kext};
    const char* const unload[] = {"sudo", "kextunload", kext};
    const char* const load[] = {"sudo", "kextload", kext};
    // No result is examined: each step runs whatever the one before it did.
    sudo(5, modes);
    sudo(5, owner);
    sudo(3, unload);
    sudo(3, load);
}

}  // namespace tunnelry
