// Whether the tunnel carries the default route: OpenVPN's redirect-gateway,
// either as the def1 pair (0.0.0.0/1 and 128.0.0.0/1, ::/1 and 8000::/1)
// or as a default route on the tunnel device, for IPv4 and IPv6 each. Read
// from the kernel's route tables as /proc/net shows them.
#pragma once

#include <string>
#include <string_view>

namespace tunnelry::guard {

struct DefaultRoutes {
    bool v4 = false;
    bool v6 = false;

    bool any() const { return v4 || v6; }
};

// route: the text of /proc/net/route; ipv6Route: that of /proc/net/ipv6_route.
DefaultRoutes defaultRoutesOn(std::string_view device, std::string_view route, std::string_view ipv6Route);

// The same, from the kernel's tables now.
DefaultRoutes defaultRoutesOnTunnel();

}  // namespace tunnelry::guard
