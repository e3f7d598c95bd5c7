// OpenVPN's state as its management interface reports it, read strictly
// from the interface's lines, and the helper's fixed-shape message that
// relays it to the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/BoundedLines.h"

namespace tunnelry::helper {

// OpenVPN's own fixed set of state names; nothing else is ever relayed.
enum class OpenVpnState {
    Connecting,
    Wait,
    Auth,
    GetConfig,
    AssignIp,
    AddRoutes,
    Connected,
    Reconnecting,
    Exiting,
    Resolve,
    TcpConnect,
    AuthPending,
};

// The name as OpenVPN writes it ("RECONNECTING").
std::string_view stateName(OpenVpnState state);
// The state of exactly that name; none for anything else.
std::optional<OpenVpnState> stateNamed(std::string_view name);

// The state that a real-time state line names:
// ">STATE:1700000000,RECONNECTING,SIGUSR1,,,,," (the fields after the name
// are OpenVPN's and are not read). None for any other line, a time that is
// not a number, or a name outside the fixed set.
std::optional<OpenVpnState> stateOfLine(std::string_view line);

// The interface's lines, each within OpenVPN's longest state line and
// more.
class ManagementLineReader : public posix::BoundedLineReader {
public:
    static constexpr std::size_t kMaxLine = 512;

    ManagementLineReader() : BoundedLineReader(kMaxLine) {}
};

// The helper's message for a state: its kind, then the name's bytes.
std::string encodeStateMessage(OpenVpnState state);
// The state of a message that is exactly such a message; none otherwise.
std::optional<OpenVpnState> decodeStateMessage(const std::string& bytes);

}  // namespace tunnelry::helper
