// What the local demo provider answers: its server list, the account for its
// one-time code, and the OpenVPN configuration that trusts its own servers.
// Values in, values out; demo/main.cpp serves them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnelry::demo {

// The one code the demo has an account for, the account's user name, and
// the short server name its activation link carries.
inline constexpr const char* kOneTimeCode = "demo";
inline constexpr const char* kUsername = "demo";
inline constexpr const char* kShortServerName = "us";
// The ports the demo's OpenVPN servers listen on: the two the window offers.
inline constexpr int kOpenVpnPorts[] = {1194, 5000};

// "Demo server on this machine,127.0.0.1", then the same server by the name
// that the short server name and the build's suffix make.
std::string serverList(std::string_view serverDomainSuffix);

// "tnyvpn://" + code + "&" + short server name.
std::string activationLink(std::string_view code, std::string_view shortServerName);

// The value of key in a raw query text ("a=1&otp=demo"), as it arrived;
// none when the key is absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);

// The account reply for a request's raw query: user name and password for
// the demo's code, the empty text (no account) for any other.
std::string accountReply(std::string_view query, std::string_view password);

// The shipped client.conf with its "ca" line replaced by the servers' CA
// inline and a check of their certificate name; none when the text has no
// "ca" line to replace.
std::optional<std::string> clientConfig(std::string_view shipped, std::string_view inlineCaBlock,
                                        std::string_view serverName);

}  // namespace tunnelry::demo
