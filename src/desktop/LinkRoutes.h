// The way out of the machine that the tunnel's connection takes, as the
// kernel's main routing table has it: for IPv4 and IPv6 each, the preferred
// default route of a link other than the tunnel device, with the addresses
// that the link holds. Another device, gateway or source is another
// network; the same route again is the same network.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tunnelry::desktop {

struct LinkRoute {
    int device = 0;           // the interface's index: a device plugged in anew is another one
    std::string gateway;      // its address's bytes; empty: a route without one
    std::string source;       // the route's preferred source, its bytes; empty: none
    // The link's own addresses of the family, bytes, in order: a new
    // address behind the same gateway is a new network. Link-local and
    // temporary addresses say nothing about the network, and the latter
    // change by themselves.
    std::vector<std::string> addresses;

    bool operator==(const LinkRoute&) const = default;
};

struct LinkRoutes {
    std::optional<LinkRoute> v4;
    std::optional<LinkRoute> v6;
};

// The routes now, read from the kernel of the calling thread's network
// namespace; none for a family without a default route of a link, or when
// the kernel cannot be asked.
LinkRoutes linkRoutesNow();

}  // namespace tunnelry::desktop
