// Resolving the server's names for the guard.
#include "guard/ServerNames.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tunnelry::guard {
namespace {

// Looks up each server name and appends its IPv4 and IPv6 addresses to the command's servers, from
// which guardBatch writes the accept rules. It therefore has to run before the batch is built. A
// failed lookup skips that name and keeps the addresses gathered so far.
struct FreeAddressInfo {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

GuardCommand withResolvedNames(GuardCommand command)
{
    for (const std::string& name : command.serverNames) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type, getaddrinfo may list the same address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* first = nullptr;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &first) != 0)
            continue;
        // Owned only after success, as a failed lookup leaves no list to free.
        const std::unique_ptr<addrinfo, FreeAddressInfo> list(first);
        for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
            IpAddress address;
            if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
                std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
            } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
                address.v6 = true;
                std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, 16);
            } else {
                continue;
            }
            // The search also covers addresses the command already held, so two names sharing one
            // address add it once.
            if (std::find(command.servers.begin(), command.servers.end(), address) == command.servers.end())
                command.servers.push_back(address);
        }
    }
    return command;
}

}  // namespace tunnelry::guard
