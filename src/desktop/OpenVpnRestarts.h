// Whether a connection that was up is being restored: OpenVPN's own words
// for a restart of its connection (a ping timeout, a reset link, a dead
// server, the soft restart asked for after a resume or a changed route) and
// for the connection up again, read from the output that the root side
// relays from OpenVPN's standard output, in both layers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tunnelry::desktop {

enum class OpenVpnLink { Restarting, Up };

class OpenVpnRestartWatch {
public:
    // What the last of OpenVPN's words in appended said, if any did. As in
    // the failure causes' watch, line feeds of the runner's may cut a line
    // of OpenVPN's in two: they are left out of what is read.
    std::optional<OpenVpnLink> take(std::string_view appended);
    void clear() { tail_.clear(); }

private:
    std::string tail_;
};

}  // namespace tunnelry::desktop
