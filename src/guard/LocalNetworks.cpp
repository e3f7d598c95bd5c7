// The directly connected networks, from getifaddrs.
#include "guard/LocalNetworks.h"

#include <cstring>
#include <memory>
#include <string_view>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "guard/GuardRuleset.h"

namespace tunnelry::guard {
namespace {

// Walks the kernel's interface address list once and turns each usable address and netmask pair
// into a network. Both halves pass through addressOf, which knows only IPv4 and IPv6, so other
// families drop out there. The list is freed when the walk returns, after the results have been
// copied.
struct FreeInterfaceAddresses {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

std::optional<IpAddress> addressOf(const sockaddr* socketAddress)
{
    // An interface entry can come without an address or a netmask.
    if (socketAddress == nullptr)
        return std::nullopt;
    IpAddress address;
    if (socketAddress->sa_family == AF_INET) {
        std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(socketAddress)->sin_addr, 4);
        return address;
    }
    if (socketAddress->sa_family == AF_INET6) {
        address.v6 = true;
        std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(socketAddress)->sin6_addr, 16);
        return address;
    }
    return std::nullopt;
}

}  // namespace

std::vector<IpNetwork> directlyConnectedNetworks()
{
    ifaddrs* first = nullptr;
    // On failure the guard gets no local networks, so its rules become stricter, not looser.
    if (::getifaddrs(&first) != 0)
        return {};
    const std::unique_ptr<ifaddrs, FreeInterfaceAddresses> list(first);
    std::vector<IpNetwork> networks;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0 || entry->ifa_name == nullptr ||
            std::string_view(entry->ifa_name) == kTunnelDevice)
            continue;
        const std::optional<IpAddress> address = addressOf(entry->ifa_addr);
        const std::optional<IpAddress> mask = addressOf(entry->ifa_netmask);
        if (!address || !mask || address->v6 != mask->v6)
            continue;
        if (const std::optional<int> prefix = prefixOfMask(*mask))
            networks.push_back(networkOf(*address, *prefix));
    }
    return networks;
}

}  // namespace tunnelry::guard
