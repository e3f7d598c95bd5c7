// The credentials file is the one secret Tunnelry puts on disk. Each run
// removes its own when OpenVPN has ended; these remove the current one at
// termination and those that earlier runs left behind (a crash, a power
// cut) at launch.
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/AppDelegate.h"
#include "tunnel/OpenVpnInputs.h"

namespace tunnelry {

void AppDelegate::removeCredentialsFile()
{
    if (!credentialsPath_.empty())
        ::unlink(credentialsPath_.c_str());
}

void AppDelegate::removeStaleCredentialsFiles()
{
    const std::string folder = platform_.folders.temporaryFolder();
    if (folder.empty())
        return;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return;
    // The stream owns the descriptor from here on.
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(folderFd), &::closedir);
    if (!entries) {
        ::close(folderFd);
        return;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        if (isCredentialsFileName(entry->d_name))
            ::unlinkat(folderFd, entry->d_name, 0);
    }
}

}  // namespace tunnelry
