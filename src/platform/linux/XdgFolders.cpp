// The program's folders on a Linux desktop.
#include "platform/linux/XdgFolders.h"

#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/QtStrings.h"
#include "platform/posix/InstallLayout.h"

namespace tunnelry::platform {

namespace fs = std::filesystem;

XdgFolders::XdgFolders(std::string resourcesFolder) : resources_(std::move(resourcesFolder)) {}

std::string XdgFolders::executableFolder()
{
    return posix::executableFolder();
}

// Installed: <prefix>/bin/tunnelry with <prefix>/share/tunnelry. In the build
// tree: <build>/bin/tunnelry with <build>/resources.
std::string XdgFolders::resourcesFolder()
{
    if (!resources_.empty())
        return resources_;
    resources_ = posix::resourcesFolderUnder(posix::programPrefix());
    return resources_;
}

// Installed, the resources are <prefix>/share/tunnelry, root's; the user's
// configuration then goes to the XDG config folder, beside the settings.
std::string XdgFolders::userConfigurationFolder()
{
    const fs::path resources = resourcesFolder();
    if (resources.filename() != "tunnelry" || resources.parent_path().filename() != "share")
        return {};
    return fromQString(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

std::string XdgFolders::applicationSupportFolder()
{
    return fromQString(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

std::string XdgFolders::privateFolder(const std::string& folder)
{
    if (folder.empty())
        return {};
    std::error_code error;
    fs::create_directories(fs::path(folder).parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return folder;
}

// The credentials file lives here, so it must be a folder that nobody but
// the user can enter: the user's runtime folder (checked, since it comes
// from the environment), or else a private folder of our own in the cache
// folder. Never a shared /tmp path.
std::string XdgFolders::temporaryFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat st {};
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0) {
            const std::string folder = privateFolder(std::string(runtime) + "/tunnelry");
            if (!folder.empty())
                return folder;
        }
    }
    const std::string cache = fromQString(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    if (cache.empty())
        return {};
    return privateFolder(cache + "/tunnelry-runtime");
}

}  // namespace tunnelry::platform
