// The IPv4 address of one network interface, as the link-state monitor reads
// it to tell whether the tunnel is up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tunnelry {

// The four bytes of an IPv4 address, first byte on the wire first, as
// "%d.%d.%d.%d": at most 15 characters.
std::string formatIpv4Address(const std::array<std::uint8_t, 4>& bytes);

// The interface's IPv4 address text, or none when the name is absent, too
// long for the system's interface request, or carries no IPv4 address. A
// failed socket or request writes its perror line to standard error.
std::optional<std::string> interfaceIpAddress(const char* name);

}  // namespace tunnelry
