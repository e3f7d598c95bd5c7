// Why a run of OpenVPN never brought the tunnel up, as OpenVPN itself says
// it in the output that the runner relays to the log view.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tunnelry::desktop {

enum class ConnectFailure { Rejected, NoAnswer, NoTunDevice, CaMissing };

// "Could not connect", and the cause after a colon when one is known.
std::string couldNotConnectText(std::optional<ConnectFailure> cause);

// Reads a run's relayed output as the log view is given it and keeps the
// last cause that OpenVPN reported. The runner starts every chunk of output
// on a line of its own in the view, so a line of OpenVPN's may arrive cut in
// two by a line feed of the runner's: line feeds are left out of what is
// read, and a cause is recognised by OpenVPN's words alone.
class OpenVpnOutputWatch {
public:
    void take(std::string_view appended);
    std::optional<ConnectFailure> cause() const { return cause_; }
    void clear();

private:
    // Enough for the longest line looked for, a path included.
    static constexpr std::size_t kKept = 4352;
    std::string tail_;
    std::optional<ConnectFailure> cause_;
};

}  // namespace tunnelry::desktop
