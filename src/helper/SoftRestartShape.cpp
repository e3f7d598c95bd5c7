// The shape of OpenVPN's soft restart.
#include "helper/SoftRestartShape.h"

#include <optional>

#include "platform/posix/CommandSearch.h"

namespace tunnelry::helper {

bool isSoftRestart(const std::vector<std::string>& vector, const std::string& searchList)
{
    if (vector.size() != 3 || vector[1] != "-USR1" || vector[2] != "openvpn")
        return false;
    const std::optional<std::string> killall = posix::findInPath("killall", searchList);
    return killall && *killall == vector[0];
}

}  // namespace tunnelry::helper
