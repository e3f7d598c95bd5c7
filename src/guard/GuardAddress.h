// IP addresses and networks as the leak guard holds them: parsed with
// inet_pton, printed again with inet_ntop, so that only the guard's own
// rendering of a value ever reaches a ruleset.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunnelry::guard {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4, in network order

    bool operator==(const IpAddress&) const = default;
};

// A whole IPv4 dotted quad or IPv6 text (no zone, no prefix, no spaces).
std::optional<IpAddress> parseAddress(std::string_view text);
std::string printAddress(const IpAddress& address);

struct IpNetwork {
    IpAddress address;  // host bits cleared
    int prefix = 0;

    bool operator==(const IpNetwork&) const = default;
};

// The network that address lies in, under a prefix of that many bits
// (clamped to the family's width).
IpNetwork networkOf(const IpAddress& address, int prefix);
// The number of leading one bits of a netmask; none when it is no netmask.
std::optional<int> prefixOfMask(const IpAddress& mask);
std::string printNetwork(const IpNetwork& network);

}  // namespace tunnelry::guard
