// Reading the links' default routes and addresses from the kernel's
// rtnetlink dumps.
#include "desktop/LinkRoutes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include "guard/GuardRuleset.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::desktop {
namespace {

// A changing table cuts a dump short; it is asked for again.
constexpr int kDumpTries = 3;

std::string bytesOf(const rtattr* attribute)
{
    return std::string(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
}

template <typename Number>
Number numberOf(const rtattr* attribute)
{
    Number number{};
    if (RTA_PAYLOAD(attribute) >= sizeof number)
        std::memcpy(&number, RTA_DATA(attribute), sizeof number);
    return number;
}

// One whole dump of the kernel's, every message handed to take; false when
// the kernel could not be asked or the table changed under the dump.
bool dump(std::uint16_t type, const std::function<void(const nlmsghdr*)>& take)
{
    const UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket)
        return false;
    struct {
        nlmsghdr header;
        union {
            rtmsg route;
            ifaddrmsg address;
        } body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(type == RTM_GETROUTE ? sizeof(rtmsg) : sizeof(ifaddrmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;  // a socket of its own for each dump
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return false;
    bool cut = false;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        sockaddr_nl from{};
        socklen_t size = sizeof from;
        const ssize_t received =
            ::recvfrom(socket.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        // Only the kernel's answer: another process may send to any socket.
        if (from.nl_pid != 0)
            continue;
        int length = static_cast<int>(received);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            if (message->nlmsg_seq != request.header.nlmsg_seq)
                continue;
            if (message->nlmsg_type == NLMSG_DONE)
                return !cut;
            if (message->nlmsg_type == NLMSG_ERROR)
                return false;
            cut = cut || (message->nlmsg_flags & NLM_F_DUMP_INTR) != 0;
            take(message);
        }
    }
}

struct Candidate {
    LinkRoute route;
    std::uint32_t metric = 0;
};

// A unicast default route of the main table on a device other than the
// tunnel's, which OpenVPN's own routes are on.
std::optional<Candidate> linkDefaultRoute(const nlmsghdr* message)
{
    if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return std::nullopt;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
        return std::nullopt;
    std::uint32_t table = route->rtm_table;
    Candidate found;
    int length = static_cast<int>(RTM_PAYLOAD(message));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        switch (attribute->rta_type) {
        case RTA_TABLE: table = numberOf<std::uint32_t>(attribute); break;
        case RTA_OIF: found.route.device = numberOf<int>(attribute); break;
        case RTA_GATEWAY: found.route.gateway = bytesOf(attribute); break;
        // Every next hop's device and gateway, together.
        case RTA_MULTIPATH: found.route.gateway = bytesOf(attribute); break;
        case RTA_PREFSRC: found.route.source = bytesOf(attribute); break;
        case RTA_PRIORITY: found.metric = numberOf<std::uint32_t>(attribute); break;
        default: break;
        }
    }
    if (table != RT_TABLE_MAIN)
        return std::nullopt;
    char name[IF_NAMESIZE] = {};
    if (found.route.device != 0 && ::if_indextoname(static_cast<unsigned>(found.route.device), name) != nullptr &&
        std::strcmp(name, guard::kTunnelDevice) == 0)
        return std::nullopt;
    return found;
}

// The address that an address message gives the link of device, if it says
// anything of the network the link is on.
std::optional<std::string> networkAddress(const nlmsghdr* message, unsigned char family, int device)
{
    if (message->nlmsg_type != RTM_NEWADDR || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return std::nullopt;
    const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
    if (address->ifa_family != family || static_cast<int>(address->ifa_index) != device ||
        address->ifa_scope != RT_SCOPE_UNIVERSE)
        return std::nullopt;
    std::uint32_t flags = address->ifa_flags;
    std::optional<std::string> local, peer;
    int length = static_cast<int>(IFA_PAYLOAD(message));
    for (const rtattr* attribute = IFA_RTA(address); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == IFA_LOCAL)
            local = bytesOf(attribute);
        else if (attribute->rta_type == IFA_ADDRESS)
            peer = bytesOf(attribute);
        else if (attribute->rta_type == IFA_FLAGS)
            flags = numberOf<std::uint32_t>(attribute);
    }
    if ((flags & IFA_F_TEMPORARY) != 0)
        return std::nullopt;
    // IFA_ADDRESS is the far end's on a point-to-point link, the own one otherwise.
    std::optional<std::string> own = local ? local : peer;
    if (own)
        own->push_back(static_cast<char>(address->ifa_prefixlen));
    return own;
}

}  // namespace

LinkRoutes linkRoutesNow()
{
    for (int tries = 0; tries < kDumpTries; ++tries) {
        std::optional<Candidate> best4, best6;
        const bool routesRead = dump(RTM_GETROUTE, [&](const nlmsghdr* message) {
            const std::optional<Candidate> found = linkDefaultRoute(message);
            if (!found)
                return;
            const auto family = static_cast<const rtmsg*>(NLMSG_DATA(message))->rtm_family;
            if (family != AF_INET && family != AF_INET6)
                return;
            std::optional<Candidate>& best = family == AF_INET ? best4 : best6;
            // The lowest metric is the kernel's choice; of equals, the first.
            if (!best || found->metric < best->metric)
                best = found;
        });
        if (!routesRead)
            continue;
        const bool addressesRead = dump(RTM_GETADDR, [&](const nlmsghdr* message) {
            for (auto [best, family] : {std::pair{&best4, AF_INET}, std::pair{&best6, AF_INET6}})
                if (*best)
                    if (std::optional<std::string> address =
                            networkAddress(message, static_cast<unsigned char>(family), (*best)->route.device))
                        (*best)->route.addresses.push_back(std::move(*address));
        });
        if (!addressesRead)
            continue;
        LinkRoutes routes;
        for (auto [best, route] : {std::pair{&best4, &routes.v4}, std::pair{&best6, &routes.v6}})
            if (*best) {
                std::sort((*best)->route.addresses.begin(), (*best)->route.addresses.end());
                *route = std::move((*best)->route);
            }
        return routes;
    }
    return {};
}

}  // namespace tunnelry::desktop
