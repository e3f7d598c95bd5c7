// Address parsing and printing for the leak guard.
#include "guard/GuardAddress.h"

#include <arpa/inet.h>

namespace tunnelry::guard {

std::optional<IpAddress> parseAddress(std::string_view text)
{
    // inet_pton wants a terminated text; an embedded NUL would cut it short.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string terminated(text);
    IpAddress address;
    if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1)
        return address;
    address.v6 = true;
    if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1)
        return address;
    return std::nullopt;
}

std::string printAddress(const IpAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return text;
}

IpNetwork networkOf(const IpAddress& address, int prefix)
{
    const int width = address.v6 ? 128 : 32;
    prefix = prefix < 0 ? 0 : prefix > width ? width : prefix;
    IpNetwork network{address, prefix};
    for (int bit = prefix; bit < width; ++bit)
        network.address.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    return network;
}

std::optional<int> prefixOfMask(const IpAddress& mask)
{
    const int width = mask.v6 ? 128 : 32;
    int prefix = 0;
    while (prefix < width && (mask.bytes[prefix / 8] & (0x80u >> (prefix % 8))))
        ++prefix;
    for (int bit = prefix; bit < width; ++bit)
        if (mask.bytes[bit / 8] & (0x80u >> (bit % 8)))
            return std::nullopt;
    return prefix;
}

std::string printNetwork(const IpNetwork& network)
{
    return printAddress(network.address) + "/" + std::to_string(network.prefix);
}

}  // namespace tunnelry::guard
