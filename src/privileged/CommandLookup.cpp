// Executable lookup for privileged commands and the front end's usage text.
#include "privileged/CommandLookup.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "app/Paths.h"
#include "platform/posix/WholeIo.h"

namespace tunnelry {

const char* const kUsageText =
    "usage: . [--icon=icon.tiff] [--prompt=prompt...] command\n"
    "  --icon=[filename]: optional argument to specify a custom icon\n"
    "  --prompt=[prompt]: optional argument to specify a custom prompt\n";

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
        std::string candidate = joinPath(directory, name);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

void writeText(int fd, const std::string& text)
{
    posix::writeAll(fd, text);
}

void printUsage(int fd)
{
    writeText(fd, kUsageText);
}

}  // namespace tunnelry
