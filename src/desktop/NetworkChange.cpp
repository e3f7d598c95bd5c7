// Watching the machine's default routes for a change under the tunnel.
#include "desktop/NetworkChange.h"

#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include "guard/GuardRuleset.h"
#include "platform/posix/CommandSearch.h"
#include "protocol/CommandShapes.h"

namespace tunnelry::desktop {
namespace {

// A link that comes back brings its address, then its routes, within a
// moment; one restart for all of it.
constexpr int kSettleMilliseconds = 1000;

// Whether a route message is about a default route of a device other than
// the tunnel's (whose routes are OpenVPN's own doing).
bool isDefaultRouteOfALink(const nlmsghdr* message)
{
    if (message->nlmsg_type != RTM_NEWROUTE && message->nlmsg_type != RTM_DELROUTE)
        return false;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
    if (route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN)
        return false;
    int length = static_cast<int>(RTM_PAYLOAD(message));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type != RTA_OIF || RTA_PAYLOAD(attribute) < sizeof(int))
            continue;
        int index = 0;
        std::memcpy(&index, RTA_DATA(attribute), sizeof index);
        char name[IF_NAMESIZE] = {};
        if (::if_indextoname(static_cast<unsigned>(index), name) == nullptr)
            return true;  // a device that has just gone
        return std::strcmp(name, guard::kTunnelDevice) != 0;
    }
    return true;
}

// Whether a family's way out is now another one than the known one, which
// it then becomes. None at all keeps the known one.
bool movedTo(std::optional<LinkRoute>& known, const std::optional<LinkRoute>& now)
{
    if (!now || now == known)
        return false;
    known = now;
    return true;
}

}  // namespace

NetworkChange::NetworkChange(AppDelegate& app, std::string killall)
    : app_(app), killall_(std::move(killall)), known_(linkRoutesNow())
{
    settle_.setSingleShot(true);
    connect(&settle_, &QTimer::timeout, this, &NetworkChange::settled);
    socket_ = UniqueFd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket_)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        socket_.reset();
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(socket_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &NetworkChange::readRoutes);
}

NetworkChange::~NetworkChange() = default;

void NetworkChange::readRoutes()
{
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t received = ::recv(socket_.get(), buffer, sizeof buffer, 0);
        // Messages lost to a full socket may have told of a change: the
        // routes are read again once they settle.
        if (received < 0 && errno == ENOBUFS) {
            settle_.start(kSettleMilliseconds);
            continue;
        }
        if (received <= 0)
            return;
        int length = static_cast<int>(received);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length))
            if (isDefaultRouteOfALink(message))
                settle_.start(kSettleMilliseconds);
    }
}

void NetworkChange::settled()
{
    const LinkRoutes now = linkRoutesNow();
    // Both families are looked at: each may be the tunnel's.
    const bool moved4 = movedTo(known_.v4, now.v4);
    const bool moved6 = movedTo(known_.v6, now.v6);
    if ((moved4 || moved6) && askForSoftRestart(app_, killall_))
        ++restarts_;
}

bool askForSoftRestart(AppDelegate& app, const std::string& killall)
{
    if (app.connectionState() == Idle || killall.empty())
        return false;
    // A fixed command: nothing of the network's or the window's is part of it.
    const char* const arguments[] = {"-USR1", "openvpn", nullptr};
    return app.runBesideWithPrivileges(killall.c_str(), arguments);
}

std::string killallOfTheRootSide()
{
    return posix::findInPath("killall", helper::builtInSearchList()).value_or("");
}

}  // namespace tunnelry::desktop
