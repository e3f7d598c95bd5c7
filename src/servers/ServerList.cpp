// Parsing the server list reply.
#include "servers/ServerList.h"

#include "app/TextParts.h"

namespace tunnelry {

std::vector<ServerListEntry> parseServerList(std::string_view body)
{
    std::vector<ServerListEntry> entries;
    if (!isValidUtf8(body))
        return entries;
    for (std::string_view line : splitText(body, "\n")) {
        const std::vector<std::string_view> fields = splitText(line, ",");
        // Skipping a line with fewer than two fields keeps fields[1] below in range, and the lines
        // after it are still read.
        if (fields.size() < 2)
            continue;
        // Copied out of the views, so the entries stay usable once body is gone.
        entries.push_back(ServerListEntry{std::string(fields[0]), std::string(fields[1])});
    }
    return entries;
}

}  // namespace tunnelry
