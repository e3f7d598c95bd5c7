// The link-state monitor: once a second while a connection is not Idle, it
// looks for tun0 carrying a "10." address, and then shows the connected
// state and stores the account and server for the next start.
#include <chrono>

#include "app/AppDelegate.h"
#include "tunnel/InterfaceAddress.h"

namespace tunnelry {

namespace {

constexpr std::chrono::milliseconds kPollDelay{1000};
constexpr char kTunnelInterface[] = "tun0";
constexpr char kTunnelAddressPrefix[] = "10.";

}  // namespace

void AppDelegate::checkStatus()
{
    if (connectionState_ == Idle)
        return;

    // A fresh list at every poll; nothing the poll obtains outlives it.
    const std::vector<std::string> names = platform_.interfaces.copyInterfaceNames().value_or(std::vector<std::string>{});
    for (const std::string& name : names) {
        const std::optional<std::string> address = interfaceIpAddress(name.c_str());
        if (!address)
            continue;
        if (name == kTunnelInterface && address->starts_with(kTunnelAddressPrefix)) {
            log("Conected");  // the system's own log text, spelt as it has always been
            statusLabel()->setStringValue("Connected");
            toggleConnect()->setTitle("Disconnect");
            changeConnectionState(Connected);
            // The fields as they are now: an edit made during the connection
            // is what gets stored.
            writeAccountSettings(serverSelect()->stringValue(), /*hasConnected=*/true, /*flush=*/true);
        }
    }

    schedulePoll(kPollDelay);
}

void AppDelegate::schedulePoll(std::chrono::milliseconds delay)
{
    ++pollsPending_;
    platform_.mainLoop.performAfterDelay(delay, [this] {
        --pollsPending_;
        checkStatus();
    });
}

}  // namespace tunnelry
