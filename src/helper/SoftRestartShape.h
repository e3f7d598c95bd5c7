// OpenVPN's soft restart, as the helper takes it: "killall -USR1 openvpn",
// with the killall of this build's search list. The program asks for it
// when the network changed under the tunnel, so that OpenVPN connects again
// at once instead of at its ping timeout. Nothing of the request's is
// passed on but what is compared here.
#pragma once

#include <string>
#include <vector>

namespace tunnelry::helper {

bool isSoftRestart(const std::vector<std::string>& vector, const std::string& searchList);

}  // namespace tunnelry::helper
