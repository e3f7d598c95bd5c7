// The directives of a user's OpenVPN configuration that root's OpenVPN must not carry out.
#include "protocol/OpenVpnConfiguration.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tunnelry::helper {
namespace {

// Directives that run a program, load code, write a file, open a control
// port or read more configuration, whatever their arguments.
constexpr std::array<std::string_view, 23> kRootOnly = {
    "route-up",         "route-pre-down",   "ipchange",
    "tls-verify",  "auth-user-pass-verify", "client-connect", "client-disconnect", "client-crresponse",
    "learn-address", "iproute",     "dns-updown",       "tls-crypt-v2-verify", "plugin",
    "engine",      "providers",     "pkcs11-providers", "log",              "log-append",
    "writepid",    "status",        "replay-persist",   "ifconfig-pool-persist", "config",
};

// Directives that write or open a file named by their argument.
constexpr std::array<std::string_view, 3> kRootOnlyWithFile = {"tls-export-cert", "genkey", "dev-node"};

// One line split as OpenVPN splits it: white space between tokens, "..."
// and '...' quoting, "\" escaping the next character (not within '...').
// A "#" or ";" where a token would begin ends the line.
std::vector<std::string> tokensOf(std::string_view line)
{
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '#' || c == ';')
            break;
        std::string token;
        char quote = 0;
        for (; i < line.size(); ++i) {
            const char d = line[i];
            if (quote == 0 && (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '\f' || d == '\v'))
                break;
            if (d == '\\' && quote != '\'' && i + 1 < line.size()) {
                token.push_back(line[++i]);
            } else if (quote == 0 && (d == '"' || d == '\'')) {
                quote = d;
            } else if (quote != 0 && d == quote) {
                quote = 0;
            } else {
                token.push_back(d);
            }
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

bool isOneOf(std::string_view name, const auto& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the directive, with its arguments, gives the text's writer root's hands.
bool isRootOnly(const std::vector<std::string>& tokens, std::string_view ownScript)
{
    const std::string_view name = tokens[0];
    const std::size_t arguments = tokens.size() - 1;
    // The build's own script, as itself: one token that is its path, so
    // that OpenVPN passes it no word of the text's.
    if (name == "up" || name == "down")
        return ownScript.empty() || arguments != 1 || tokens[1] != ownScript;
    // Root's scripts would run with it in their environment (a dynamic
    // loader's LD_PRELOAD among them). FORWARD_COMPATIBLE is OpenVPN's own.
    if (name == "setenv")
        return !(arguments >= 1 && tokens[1] == "FORWARD_COMPATIBLE");
    if (isOneOf(name, kRootOnly) || name.starts_with("management"))
        return true;
    if (isOneOf(name, kRootOnlyWithFile))
        return true;
    // 2 lets OpenVPN run scripts, and the only one it may be given is the
    // build's own; 3 would hand that script the password too.
    if (name == "script-security")
        return arguments < 1 || (tokens[1] != "0" && tokens[1] != "1" && tokens[1] != "2");
    // A proxy's user name and password read from a file: root's files would
    // go to a host of the text's choosing.
    if (name == "http-proxy")
        return arguments >= 3 && tokens[3] != "auto" && tokens[3] != "auto-nct" && tokens[3] != "stdin";
    if (name == "socks-proxy")
        return arguments >= 3 && tokens[3] != "stdin";
    if (name == "http-proxy-user-pass")
        return arguments >= 1;
    return false;
}

std::optional<std::string> directiveOfLine(std::string_view line, std::string_view ownScript)
{
    std::vector<std::string> tokens = tokensOf(line);
    // "setenv opt X ..." is the directive X, forgiven when unknown.
    if (tokens.size() >= 3 && (tokens[0] == "setenv" || tokens[0] == "--setenv") && tokens[1] == "opt")
        tokens.erase(tokens.begin(), tokens.begin() + 2);
    if (tokens.empty())
        return std::nullopt;
    // OpenVPN takes "--up" in a file as it takes "up".
    if (tokens[0].starts_with("--"))
        tokens[0].erase(0, 2);
    if (isRootOnly(tokens, ownScript))
        return tokens[0];
    return std::nullopt;
}

}  // namespace

std::optional<std::string> rootOnlyDirective(std::string_view configuration, std::string_view ownScript)
{
    // OpenVPN reads its file in pieces of at most this many bytes, the line
    // feed included, and some versions take the rest of a longer line as a
    // line of its own; each piece is looked at as well as the whole line.
    constexpr std::size_t kPiece = 255;
    if (configuration.starts_with("\xEF\xBB\xBF"))
        configuration.remove_prefix(3);
    while (!configuration.empty()) {
        const std::size_t end = configuration.find('\n');
        const std::string_view line =
            configuration.substr(0, end == std::string_view::npos ? std::string_view::npos : end + 1);
        configuration.remove_prefix(line.size());
        if (std::optional<std::string> directive = directiveOfLine(line, ownScript))
            return directive;
        for (std::size_t at = kPiece; line.size() > kPiece && at < line.size(); at += kPiece)
            if (std::optional<std::string> directive = directiveOfLine(line.substr(at, kPiece), ownScript))
                return directive;
    }
    return std::nullopt;
}

std::optional<std::string> configurationRefusal(std::string_view configuration, std::string_view ownScript)
{
    if (const std::optional<std::string> directive = rootOnlyDirective(configuration, ownScript))
        return "not running OpenVPN: its configuration holds \"" + *directive +
               "\", which OpenVPN would carry out with root's rights";
    return std::nullopt;
}

}  // namespace tunnelry::helper
