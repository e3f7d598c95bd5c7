// The IPv4 address of one network interface, through the SIOCGIFADDR
// interface request on a throw-away socket.
#include "tunnel/InterfaceAddress.h"
#include "platform/posix/UniqueFd.h"

#include <cstdio>
#include <cstring>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunnelry {

std::string formatIpv4Address(const std::array<std::uint8_t, 4>& bytes)
{
    char text[16];  // "255.255.255.255" and its terminating zero
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::optional<std::string> interfaceIpAddress(const char* name)
{
    if (name == nullptr)
        return std::nullopt;
    // The name field holds at most IFNAMSIZ - 1 characters and its zero; the
    // system never names an interface longer, so a longer name has no address.
    const std::size_t length = ::strnlen(name, IFNAMSIZ);
    if (length >= IFNAMSIZ)
        return std::nullopt;

    // The socket is only a handle for the request; it is closed on every path.
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    if (socket.get() < 0) {
        std::perror("socket");
        return std::nullopt;
    }

    ifreq request{};
    std::memcpy(request.ifr_name, name, length);
    request.ifr_addr.sa_family = AF_INET;
    if (::ioctl(socket.get(), SIOCGIFADDR, &request) < 0) {
        std::perror("ioctl");
        return std::nullopt;
    }

    sockaddr_in address{};
    std::memcpy(&address, &request.ifr_addr, sizeof address);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &address.sin_addr.s_addr, bytes.size());  // network order: first byte first
    return formatIpv4Address(bytes);
}

}  // namespace tunnelry
