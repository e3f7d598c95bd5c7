// Executable lookup for privileged commands and the front end's usage text.
#include "privileged/CommandLookup.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace tunnelry {

const char* const kUsageText =
    "usage: . [--icon=icon.tiff] [--prompt=prompt...] command\n"
    "  --icon=[filename]: optional argument to specify a custom icon\n"
    "  --prompt=[prompt]: optional argument to specify a custom prompt\n";

std::string joinPath(const std::string& directory, const std::string& name)
{
    const std::string_view rest = std::string_view(name).substr(std::min(name.find_first_not_of('/'), name.size()));
    const bool separator = directory.empty() || directory.back() != '/';
    std::string path;
    path.reserve(directory.size() + (separator ? 1 : 0) + rest.size());
    path.append(directory);
    if (separator)
        path.push_back('/');
    path.append(rest);
    return path;
}

bool isExecutableFile(const std::string& path)
{
    struct stat info;
    return ::access(path.c_str(), X_OK) == 0 && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> findInPath(const std::string& name, const std::string& searchList)
{
    std::string_view rest = searchList;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (directory.empty())
            continue;
        std::string candidate = joinPath(std::string(directory), name);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

void writeText(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

void printUsage(int fd)
{
    writeText(fd, kUsageText);
}

}  // namespace tunnelry
