// Reading OpenVPN's management state lines and the helper's state message.
#include "protocol/OpenVpnState.h"

#include <array>
#include <utility>

#include "protocol/HelperProtocol.h"

namespace tunnelry::helper {
namespace {

constexpr std::array<std::pair<OpenVpnState, std::string_view>, 12> kNames{{
    {OpenVpnState::Connecting, "CONNECTING"},
    {OpenVpnState::Wait, "WAIT"},
    {OpenVpnState::Auth, "AUTH"},
    {OpenVpnState::GetConfig, "GET_CONFIG"},
    {OpenVpnState::AssignIp, "ASSIGN_IP"},
    {OpenVpnState::AddRoutes, "ADD_ROUTES"},
    {OpenVpnState::Connected, "CONNECTED"},
    {OpenVpnState::Reconnecting, "RECONNECTING"},
    {OpenVpnState::Exiting, "EXITING"},
    {OpenVpnState::Resolve, "RESOLVE"},
    {OpenVpnState::TcpConnect, "TCP_CONNECT"},
    {OpenVpnState::AuthPending, "AUTH_PENDING"},
}};

constexpr std::string_view kStatePrefix = ">STATE:";
// A time of seconds since 1970 has ten digits until 2286.
constexpr std::size_t kMaxTimeDigits = 20;

}  // namespace

std::string_view stateName(OpenVpnState state)
{
    for (const auto& [named, name] : kNames)
        if (named == state)
            return name;
    return {};
}

std::optional<OpenVpnState> stateNamed(std::string_view name)
{
    for (const auto& [state, named] : kNames)
        if (named == name)
            return state;
    return std::nullopt;
}

std::optional<OpenVpnState> stateOfLine(std::string_view line)
{
    if (!line.starts_with(kStatePrefix))
        return std::nullopt;
    line.remove_prefix(kStatePrefix.size());
    const std::size_t comma = line.find(',');
    if (comma == 0 || comma == std::string_view::npos || comma > kMaxTimeDigits)
        return std::nullopt;
    for (const char c : line.substr(0, comma))
        if (c < '0' || c > '9')
            return std::nullopt;
    line.remove_prefix(comma + 1);
    return stateNamed(line.substr(0, line.find(',')));
}

std::string encodeStateMessage(OpenVpnState state)
{
    std::string bytes = kindOnly(MessageKind::State);
    bytes.append(stateName(state));
    return bytes;
}

std::optional<OpenVpnState> decodeStateMessage(const std::string& bytes)
{
    if (bytes.empty() || bytes[0] != static_cast<char>(MessageKind::State))
        return std::nullopt;
    return stateNamed(std::string_view(bytes).substr(1));
}

}  // namespace tunnelry::helper
