// The demo provider's replies and its OpenVPN configuration.
#include "DemoService.h"

namespace tunnelry::demo {

// Composes and parses the short texts a provider exchanges with its client: server list,
// activation link, account reply and OpenVPN configuration. The functions keep no state, and the
// account reply relies on the query parser to find the code.
std::string serverList(std::string_view serverDomainSuffix)
{
    return "Demo server on this machine,127.0.0.1\n"
           "Demo server by name," +
           std::string(kShortServerName) + std::string(serverDomainSuffix) + "\n";
}

std::string activationLink(std::string_view code, std::string_view shortServerName)
{
    return "tnyvpn://" + std::string(code) + "&" + std::string(shortServerName);
}

// The first match wins and nothing is percent-decoded. For "a=1&otp=demo" and "otp", the first
// pass drops "a=1&" and the second returns "demo". A key without "=" gives an empty value, not
// nullopt.
std::optional<std::string> queryValue(std::string_view query, std::string_view key)
{
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == key)
            return std::string(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string accountReply(std::string_view query, std::string_view password)
{
    // An absent "otp" yields nullopt, which compares unequal to the code and so gets the empty
    // reply too.
    if (queryValue(query, "otp") != kOneTimeCode)
        return {};
    return std::string(kUsername) + "\n" + std::string(password) + "\n";
}

std::optional<std::string> clientConfig(std::string_view shipped, std::string_view inlineCaBlock,
                                        std::string_view serverName)
{
    // The line that names the CA file; comments above it only mention it.
    std::size_t start = 0;
    // start always sits at a line's beginning, so an indented or commented "ca " does not match.
    while (start < shipped.size() && shipped.substr(start, 3) != "ca ") {
        const std::size_t next = shipped.find('\n', start);
        if (next == std::string_view::npos)
            return std::nullopt;
        start = next + 1;
    }
    if (start >= shipped.size())
        return std::nullopt;
    const std::size_t end = shipped.find('\n', start);
    const std::size_t after = end == std::string_view::npos ? shipped.size() : end + 1;
    // The CA block must end in a newline, since the next directive follows it directly.
    return std::string(shipped.substr(0, start)) + std::string(inlineCaBlock) + "verify-x509-name " +
           std::string(serverName) + " name\n" + std::string(shipped.substr(after));
}

}  // namespace tunnelry::demo
