// Parsing and printing of the leak guard's commands.
#include "guard/GuardCommand.h"

#include <charconv>

namespace tunnelry::guard {
namespace {

std::optional<int> parsePort(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text[0] < '1' || text[0] > '9')
        return std::nullopt;
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

}  // namespace

std::optional<GuardCommand> parseGuardCommand(const std::vector<std::string>& arguments)
{
    if (arguments.size() == 1 && arguments[0] == "off")
        return GuardCommand{};
    if (arguments.size() < 2 || (arguments[0] != "on" && arguments[0] != "lock") ||
        arguments.size() - 2 > kMostServerAddresses)
        return std::nullopt;
    const std::optional<int> port = parsePort(arguments[1]);
    if (!port)
        return std::nullopt;
    GuardCommand command{.kind = GuardCommand::Kind::On, .kept = arguments[0] == "lock", .port = *port, .servers = {}, .serverNames = {}};
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        if (const std::optional<IpAddress> address = parseAddress(arguments[i]))
            command.servers.push_back(*address);
        else if (isHostName(arguments[i]))
            command.serverNames.push_back(arguments[i]);
        else
            return std::nullopt;
    }
    return command;
}

std::vector<std::string> guardArguments(const GuardCommand& command)
{
    if (command.kind == GuardCommand::Kind::Off)
        return {"off"};
    std::vector<std::string> arguments{command.kept ? "lock" : "on", std::to_string(command.port)};
    for (const IpAddress& address : command.servers)
        arguments.push_back(printAddress(address));
    for (const std::string& name : command.serverNames)
        arguments.push_back(name);
    return arguments;
}

bool isHostName(const std::string& text)
{
    if (text.empty() || text.size() > 253)
        return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '.';
        if (c == '.') {
            if (label == 0 || label > 63 || text[i - 1] == '-')
                return false;
            label = 0;
            continue;
        }
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && !(c == '-' && label > 0))
            return false;
        ++label;
    }
    return true;
}

}  // namespace tunnelry::guard
