// The leak guard's nftables batch: one table of Tunnelry's own, "inet
// tunnelry", replaced or removed as a whole in one transaction, written only
// from parsed values and the guard's own fixed texts.
#pragma once

#include <string>
#include <vector>

#include "guard/GuardAddress.h"
#include "guard/GuardCommand.h"

namespace tunnelry::guard {

inline constexpr const char* kTableFamily = "inet";
inline constexpr const char* kTableName = "tunnelry";
// The device that OpenVPN's "dev tun" gets, the one the link monitor looks for.
inline constexpr const char* kTunnelDevice = "tun0";

// On: the table that lets out only loopback, the tunnel device, OpenVPN's
// own connection to the server (and its lookup of the server's name), DHCP,
// neighbour discovery, and the directly connected networks; and lets what
// the machine forwards out only through the tunnel and to the directly
// connected networks. Everything else is dropped, IPv4 and IPv6. Off: the
// table's removal. Either applies whether or not the table is there.
std::string guardBatch(const GuardCommand& command, const std::vector<IpNetwork>& localNetworks);

}  // namespace tunnelry::guard
