// Executable lookup for privileged commands and the front end's usage text.
#include "privileged/CommandLookup.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/WholeIo.h"

namespace tunnelry {

const char* const kUsageText =
    "usage: . [--icon=icon.tiff] [--prompt=prompt...] command\n"
    "  --icon=[filename]: optional argument to specify a custom icon\n"
    "  --prompt=[prompt]: optional argument to specify a custom prompt\n";

void writeText(int fd, const std::string& text)
{
    posix::writeAll(fd, text);
}

void printUsage(int fd)
{
    writeText(fd, kUsageText);
}

}  // namespace tunnelry
