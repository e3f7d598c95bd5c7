// The name servers and domains that an OpenVPN server pushed, as OpenVPN
// hands them to its up script in the environment: "dhcp-option DNS ..." and
// "dhcp-option DOMAIN ..." in foreign_option_N, and the dns_* variables of
// the newer "dns" options. Values in, values out: nothing here touches the
// system.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tunnelry::dns {

using Environment = std::map<std::string, std::string>;

struct PushedDns {
    std::vector<std::string> servers;         // IP addresses, in the order of preference, no repeats
    std::vector<std::string> searchDomains;   // domain names, no repeats
    std::vector<std::string> routingDomains;  // domains that some servers answer for alone
    bool answersEverything = true;            // false when every server is limited to routing domains
};

// What the environment asks for: nothing at all (no name server pushed), a
// refusal with its reason (a value that is not a well-formed address or
// domain name: then nothing is to be changed), or the settings.
struct PushedDnsReading {
    std::optional<PushedDns> dns;
    std::optional<std::string> refusal;
};
PushedDnsReading readPushedDns(const Environment& environment);

// A numeric IPv4 or IPv6 address, exactly as inet_pton reads it, and
// nothing else: no name, no port, no scope, no space.
bool isIpAddress(const std::string& text);
// A host or domain name of letters, digits and hyphens in dot-separated
// labels of at most 63 characters, at most 253 in all, one final dot allowed.
bool isDomainName(const std::string& text);
// A network interface name as the kernel accepts it: 1 to 15 characters,
// none of them "/", ":", white space or a control character.
bool isInterfaceName(const std::string& text);

// The resolver file that sends every lookup to the pushed servers (at most
// the three that the C library reads).
std::string resolverFileText(const PushedDns& dns);

}  // namespace tunnelry::dns
