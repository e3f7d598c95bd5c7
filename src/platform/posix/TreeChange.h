// "chmod -R" and "chown -R" done by the root side itself, on a tree that lies
// in a user's folder: the user may swap any part of the path for a link at
// any moment, so nothing is looked up twice and no link is ever followed.
// The folder that holds the tree is opened once, with no link allowed in any
// of its parts (openat2 RESOLVE_NO_SYMLINKS); the tree and every entry below
// it are opened beneath the descriptor of their own folder, one name at a
// time, never through a link, "..", or into another mounted file system
// (RESOLVE_BENEATH, RESOLVE_NO_XDEV), and every change is made through a
// descriptor of the very entry that was checked.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace tunnelry::posix {

struct TreeChange {
    enum class Kind { Modes, Owner };
    Kind kind = Kind::Modes;
    mode_t mode = 0;  // Modes
    uid_t owner = 0;  // Owner
    gid_t group = 0;  // Owner
    // When set, the folder that holds the tree must be this user's (and the
    // user not root): a tree that lies anywhere else is not the user's to
    // hand over.
    std::optional<uid_t> folderOwner = std::nullopt;
};

// Applies change to path and to everything below it, as the tool named
// would with -R: links met in the walk are left alone, and so is whatever
// another file system mounted in the tree holds. A path with a link in any
// of its parts is refused; so is a regular file with more than one name,
// which could be a file outside the tree. Each problem is one line on
// errorFd, led by the tool's name. The result is the tool's exit status: 0
// when everything was changed, 1 otherwise.
int changeTree(const std::string& path, const TreeChange& change, const char* tool, int errorFd);

}  // namespace tunnelry::posix
