// The activation link "tnyvpn://" + code + "&" + short server name, taken
// apart. Pure: nothing is decoded, escapes stay in both parts.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace tunnelry {

struct ActivationLink {
    std::string code;
    std::string shortServerName;
};

enum class ActivationLinkProblem {
    NotAUrl,      // the text forms no URL
    NoSeparator,  // no "&" between code and server name
};

// Every "tnyvpn://" (exact letter case, anywhere) is removed; the first "&"
// then separates the code from the server name, which keeps any further "&".
std::variant<ActivationLink, ActivationLinkProblem> parseActivationLink(std::string_view text);

}  // namespace tunnelry
