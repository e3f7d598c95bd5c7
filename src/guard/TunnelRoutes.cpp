// Reading the kernel's route tables for the tunnel's default routes.
#include "guard/TunnelRoutes.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <arpa/inet.h>

#include "guard/GuardRuleset.h"

namespace tunnelry::guard {
namespace {

std::vector<std::vector<std::string>> fieldsOfLines(std::string_view text)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        lines.push_back(std::move(fields));
    }
    return lines;
}

// A word of /proc/net/route: the address as the kernel stores it (network
// order), printed as one hexadecimal number of the machine's order.
std::optional<std::uint32_t> storedWord(const std::string& text)
{
    std::uint32_t word = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), word, 16);
    if (text.size() != 8 || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return word;
}

std::string readWhole(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

DefaultRoutes defaultRoutesOn(std::string_view device, std::string_view route, std::string_view ipv6Route)
{
    DefaultRoutes routes;
    // /proc/net/route: Iface Destination Gateway Flags RefCnt Use Metric
    // Mask ...
    bool low4 = false, high4 = false;
    for (const auto& fields : fieldsOfLines(route)) {
        if (fields.size() < 8 || fields[0] != device)
            continue;
        const std::optional<std::uint32_t> destination = storedWord(fields[1]);
        const std::optional<std::uint32_t> mask = storedWord(fields[7]);
        if (!destination || !mask)
            continue;
        if (*destination == 0 && *mask == 0)
            routes.v4 = true;
        else if (*destination == 0 && *mask == htonl(0x80000000u))
            low4 = true;
        else if (*destination == htonl(0x80000000u) && *mask == htonl(0x80000000u))
            high4 = true;
    }
    routes.v4 = routes.v4 || (low4 && high4);
    // /proc/net/ipv6_route: destination (32 hex digits), its prefix length
    // (2 hex digits), source, its prefix length, next hop, metric, refcount,
    // use, flags, device.
    bool low6 = false, high6 = false;
    const std::string zero(32, '0');
    for (const auto& fields : fieldsOfLines(ipv6Route)) {
        if (fields.size() < 10 || fields[9] != device)
            continue;
        const std::string& destination = fields[0];
        const std::string& prefix = fields[1];
        if (destination == zero && prefix == "00")
            routes.v6 = true;
        else if (destination == zero && prefix == "01")
            low6 = true;
        else if (destination == "8" + std::string(31, '0') && prefix == "01")
            high6 = true;
    }
    routes.v6 = routes.v6 || (low6 && high6);
    return routes;
}

DefaultRoutes defaultRoutesOnTunnel()
{
    return defaultRoutesOn(kTunnelDevice, readWhole("/proc/net/route"), readWhole("/proc/net/ipv6_route"));
}

}  // namespace tunnelry::guard
