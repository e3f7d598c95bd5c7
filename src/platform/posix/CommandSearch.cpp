// The path joins and the search of the command folders.
#include "platform/posix/CommandSearch.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace tunnelry::posix {

// Joins folder and name texts, and looks a command up in a colon-separated folder list. The list
// is tried from left to right, and the first candidate that is an executable regular file wins.
std::string joinPath(std::string_view folder, std::string_view name)
{
    // For an empty or all-slash name the search gives npos, which min turns into the full length,
    // leaving an empty name.
    name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));
    const bool separator = folder.empty() || folder.back() != '/';
    std::string path;
    path.reserve(folder.size() + (separator ? 1 : 0) + name.size());
    path.append(folder);
    if (separator)
        path.push_back('/');
    path.append(name);
    return path;
}

// Unlike joinPath, drops the folder's extra trailing slashes and adds no slash for an empty
// folder: "/usr//" and "/bin" give "/usr/bin", "" and "/bin" give "bin".
std::string appendPathComponent(std::string_view folder, std::string_view name)
{
    name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    if (folder.empty())
        return std::string(name);
    std::string path(folder);
    if (path.back() != '/')
        path.push_back('/');
    path.append(name);
    return path;
}

bool isExecutableFile(const std::string& path)
{
    struct stat info;
    // A folder can pass the access check too, hence the type test; stat follows links, so a link
    // to a program counts.
    return ::access(path.c_str(), X_OK) == 0 && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> findInPath(std::string_view name, std::string_view searchList)
{
    std::string_view rest = searchList;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // joinPath would turn an empty entry into the root folder, so "/bin::/usr/bin" tries just
        // two folders.
        if (directory.empty())
            continue;
        std::string candidate = joinPath(directory, name);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

}  // namespace tunnelry::posix
