// The networks that this machine's links are directly connected to, as the
// kernel has them now: every address of an interface that is up, under its
// netmask, loopback and the tunnel device left out.
#pragma once

#include <vector>

#include "guard/GuardAddress.h"

namespace tunnelry::guard {

std::vector<IpNetwork> directlyConnectedNetworks();

}  // namespace tunnelry::guard
