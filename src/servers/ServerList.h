// The server list reply: UTF-8 lines separated by "\n", each a description,
// a "," and a host. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunnelry {

struct ServerListEntry {
    std::string description;
    std::string host;

    bool operator==(const ServerListEntry&) const = default;
};

// One entry per line that holds a ",", in line order: field 0 is the
// description, field 1 the host, further fields are dropped. Nothing is
// trimmed and a carriage return stays in its line. A body that is not UTF-8
// gives no entries.
std::vector<ServerListEntry> parseServerList(std::string_view body);

}  // namespace tunnelry
