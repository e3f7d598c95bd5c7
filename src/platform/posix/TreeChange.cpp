// chmod -R and chown -R through descriptors, never through a link.
#include "platform/posix/TreeChange.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/OpenWithoutLinks.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

namespace tunnelry::posix {
namespace {

// Deeper than any driver bundle; bounds the descriptors held open.
constexpr int kMaxDepth = 64;

// One name in folder, as an O_PATH descriptor of the entry itself: never a
// link's target, never a place above folder or on another mount.
int openBeneath(int folder, const std::string& name)
{
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    return static_cast<int>(::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how));
}

struct DirCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

class Walk {
public:
    Walk(const TreeChange& change, const char* tool, int errorFd) : change_(change), tool_(tool), errorFd_(errorFd) {}

    // entry: an O_PATH descriptor of the entry, never of a link's target.
    void visit(int entry, const std::string& shown, int depth)
    {
        struct stat status {};
        if (::fstat(entry, &status) != 0)
            return problem("cannot access '" + shown + "'", errno);
        if (S_ISLNK(status.st_mode)) {
            if (depth == 0)
                problem("refusing '" + shown + "': it is a link", 0);
            return;  // as with -R: a link met in the walk is not changed
        }
        if (S_ISREG(status.st_mode) && status.st_nlink > 1)
            return problem("refusing '" + shown + "': the file has other names", 0);
        if (!apply(entry))
            problem("cannot change '" + shown + "'", errno);
        if (S_ISDIR(status.st_mode))
            descend(entry, shown, depth);
    }

    int status() const { return failed_ ? 1 : 0; }

    void problem(const std::string& text, int error)
    {
        failed_ = true;
        std::string line = std::string(tool_) + ": " + text;
        if (error != 0)
            line += std::string(": ") + std::strerror(error);
        writeAll(errorFd_, line + "\n");
    }

private:
    bool apply(int entry)
    {
        if (change_.kind == TreeChange::Kind::Owner)
            return ::fchownat(entry, "", change_.owner, change_.group, AT_EMPTY_PATH) == 0;
        // No fchmod on an O_PATH descriptor: its /proc name leads to exactly
        // the inode it holds, whatever happens to the path meanwhile.
        const std::string self = "/proc/self/fd/" + std::to_string(entry);
        return ::chmod(self.c_str(), change_.mode) == 0;
    }

    void descend(int folder, const std::string& shown, int depth)
    {
        if (depth >= kMaxDepth)
            return problem("'" + shown + "' is nested too deep", 0);
        const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0)
            return problem("cannot read '" + shown + "'", errno);
        const std::unique_ptr<DIR, DirCloser> entries(::fdopendir(listing));
        if (!entries) {
            ::close(listing);
            return problem("cannot read '" + shown + "'", errno);
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(entries.get());
            if (entry == nullptr) {
                if (errno != 0)
                    problem("cannot read '" + shown + "'", errno);
                return;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = shown + "/" + name;
            const UniqueFd fd(openBeneath(listing, name));
            if (!fd) {
                if (errno == EXDEV)
                    problem("refusing '" + child + "': another file system is mounted there", 0);
                else
                    problem("cannot access '" + child + "'", errno);
                continue;
            }
            visit(fd.get(), child, depth + 1);
        }
    }

    const TreeChange& change_;
    const char* tool_;
    int errorFd_;
    bool failed_ = false;
};

}  // namespace

int changeTree(const std::string& path, const TreeChange& change, const char* tool, int errorFd)
{
    Walk walk(change, tool, errorFd);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos || name.empty() || name == "." || name == "..") {
        walk.problem("refusing '" + path + "': it names no entry of a folder", 0);
        return walk.status();
    }
    // With O_PATH a link as the folder's last part comes back as the link.
    const UniqueFd folder(openWithoutLinks(slash == 0 ? "/" : path.substr(0, slash), O_PATH));
    struct stat folderStatus {};
    if (!folder || ::fstat(folder.get(), &folderStatus) != 0) {
        if (errno == ELOOP)
            walk.problem("refusing '" + path + "': a part of the path is a link", 0);
        else
            walk.problem("cannot access '" + path + "'", errno);
        return walk.status();
    }
    if (S_ISLNK(folderStatus.st_mode)) {
        walk.problem("refusing '" + path + "': a part of the path is a link", 0);
        return walk.status();
    }
    if (!S_ISDIR(folderStatus.st_mode)) {
        walk.problem("cannot access '" + path + "'", ENOTDIR);
        return walk.status();
    }
    if (change.folderOwner && (folderStatus.st_uid != *change.folderOwner || folderStatus.st_uid == 0)) {
        walk.problem("refusing '" + path + "': it lies in a folder that is not the user's", 0);
        return walk.status();
    }
    // A link as the last part comes back as the link itself.
    const UniqueFd root(openBeneath(folder.get(), name));
    if (!root) {
        if (errno == ELOOP)
            walk.problem("refusing '" + path + "': a part of the path is a link", 0);
        else if (errno == EXDEV)
            walk.problem("refusing '" + path + "': another file system is mounted there", 0);
        else
            walk.problem("cannot access '" + path + "'", errno);
        return walk.status();
    }
    walk.visit(root.get(), path, 0);
    return walk.status();
}

}  // namespace tunnelry::posix
