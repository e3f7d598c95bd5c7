// The server list reply, as any service (or anyone between it and us) may send it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/TextParts.h"
#include "servers/ServerList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto entries = tunnelry::parseServerList(body);
    // Fields come from one line each and hold neither separator.
    std::size_t lines = 1;
    for (char c : body)
        lines += c == '\n';
    if (entries.size() > lines || (!entries.empty() && !tunnelry::isValidUtf8(body)))
        std::abort();
    for (const auto& entry : entries)
        if (entry.host.find_first_of(",\n") != std::string::npos ||
            entry.description.find_first_of(",\n") != std::string::npos)
            std::abort();
    return 0;
}
