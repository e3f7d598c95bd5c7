// Holding the helper's three paths against its user, through descriptors opened with no link.
#include "helper/StartPaths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/OpenWithoutLinks.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::helper {
namespace {

// The path as the line shows it: one line, whatever the path holds.
std::string shown(std::string_view path)
{
    std::string text;
    for (char c : path)
        text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return text;
}

// Absolute, with no empty, "." or ".." part: the path names one place,
// and the folder that holds it is the path without its last part.
bool plainAbsolute(std::string_view path)
{
    if (path.size() < 2 || path.size() >= PATH_MAX || path.front() != '/' || path.back() == '/')
        return false;
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string folderOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

std::string_view lastPart(std::string_view path)
{
    return path.substr(path.rfind('/') + 1);
}

struct Look {
    bool exists = false;
    struct stat status {};
    std::string problem;  // the path cannot be looked at: why
};

// The entry itself, never a link's target; a link on the way is a problem.
Look lookAt(const std::string& path)
{
    Look look;
    const UniqueFd entry(posix::openWithoutLinks(path, O_PATH));
    if (!entry) {
        if (errno == ELOOP)
            look.problem = "lies behind a link";
        else if (errno != ENOENT)
            look.problem = std::string("cannot be reached: ") + std::strerror(errno);
        return look;
    }
    if (::fstat(entry.get(), &look.status) != 0) {
        look.problem = std::string("cannot be reached: ") + std::strerror(errno);
        return look;
    }
    look.exists = true;
    return look;
}

std::string whose(uid_t owner)
{
    return owner == 0 ? "root's" : "another user's";
}

enum class Folder {
    MayBeMadeLater,  // the program makes it when it first needs it
    Private,         // exists, and only the user may enter it
};

// Why the folder that holds a path is not the user's; none when it is.
std::optional<std::string> folderProblem(const std::string& folder, uid_t user, Folder kind)
{
    std::string place = folder;
    Look look = lookAt(place);
    // Not made yet: the nearest folder that exists is the one whose owner
    // decides what may appear there.
    while (kind == Folder::MayBeMadeLater && !look.exists && look.problem.empty() && place != "/") {
        place = folderOf(place);
        look = lookAt(place);
    }
    if (!look.problem.empty())
        return look.problem;
    if (!look.exists)
        return "lies in " + shown(folder) + ", which does not exist";
    if (S_ISLNK(look.status.st_mode))
        return "lies behind a link";
    if (!S_ISDIR(look.status.st_mode))
        return "lies in " + shown(place) + ", which is no folder";
    if (look.status.st_uid != user || user == 0)
        return "lies in " + shown(place) + ", a folder of " + whose(look.status.st_uid) + ", not the user's";
    if (kind == Folder::Private && (look.status.st_mode & 077) != 0)
        return "lies in " + shown(place) + ", a folder that others may enter";
    return std::nullopt;
}

enum class Entry { File, Bundle };

// Why what stands at path is not what the helper may work on; none when
// it is, or when nothing stands there yet.
std::optional<std::string> entryProblem(const std::string& path, uid_t user, Entry kind)
{
    const Look look = lookAt(path);
    if (!look.problem.empty())
        return look.problem;
    if (!look.exists)
        return std::nullopt;
    const struct stat& status = look.status;
    if (S_ISLNK(status.st_mode))
        return "is a link";
    if (kind == Entry::File && !S_ISREG(status.st_mode))
        return "is no regular file";
    if (kind == Entry::Bundle && !S_ISDIR(status.st_mode))
        return "is no folder";
    // A bundle that an earlier launch made root's stays the program's.
    if (status.st_uid == user || (kind == Entry::Bundle && status.st_uid == 0))
        return std::nullopt;
    return "belongs to " + std::string(status.st_uid == 0 ? "root" : "another user");
}

std::optional<std::string> pathProblem(const std::string& path, uid_t user, Folder folder, Entry entry)
{
    if (!plainAbsolute(path))
        return "is not a plain absolute path";
    if (entry == Entry::Bundle && lastPart(path) != "tun.kext")
        return "is not named tun.kext";
    if (std::optional<std::string> problem = folderProblem(folderOf(path), user, folder))
        return problem;
    return entryProblem(path, user, entry);
}

}  // namespace

std::optional<std::string> startPathsRefusal(const CommandFiles& files, uid_t user,
                                             const std::string& installedConfiguration)
{
    struct Named {
        const char* what;
        const std::string& path;
        Folder folder;
        Entry entry;
    };
    const bool installed = !installedConfiguration.empty() && files.configPath == installedConfiguration;
    for (const Named& named : {Named{"the driver bundle", files.kextPath, Folder::MayBeMadeLater, Entry::Bundle},
                               Named{"the credentials file", files.credentialsPath, Folder::Private, Entry::File},
                               Named{"the configuration", files.configPath, Folder::MayBeMadeLater, Entry::File}}) {
        if (&named.path == &files.configPath && installed)
            continue;
        if (std::optional<std::string> problem = pathProblem(named.path, user, named.folder, named.entry))
            return std::string(named.what) + " " + shown(named.path) + " " + *problem;
    }
    return std::nullopt;
}

}  // namespace tunnelry::helper
