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
    // IP addresses, in the order of preference, no repeats; where the
    // resolver can reach other ports, ADDRESS:PORT (isServerAddress).
    std::vector<std::string> servers = {};
    std::vector<std::string> searchDomains = {};   // domain names, no repeats
    std::vector<std::string> routingDomains = {};  // domains that some servers answer for alone
    bool answersEverything = true;            // false when every server is limited to routing domains
};

// What the environment asks for: nothing at all (no name server pushed), a
// refusal with its reason (a value that is not a well-formed address or
// domain name: then nothing is to be changed), or the settings.
struct PushedDnsReading {
    std::optional<PushedDns> dns;
    std::optional<std::string> refusal;
};
// What the resolver in use honours beyond a plain server on port 53. A
// server that it cannot reach as pushed is left out, never asked on port
// 53 instead.
struct ServerReach {
    bool otherPorts = false;  // ADDRESS:PORT (systemd-resolved)
};
PushedDnsReading readPushedDns(const Environment& environment, ServerReach reach = {});

// A numeric IPv4 or IPv6 address, exactly as inet_pton reads it, and
// nothing else: no name, no port, no scope, no space.
bool isIpAddress(const std::string& text);
// A host or domain name of letters, digits and hyphens in dot-separated
// labels of at most 63 characters, at most 253 in all, one final dot allowed.
bool isDomainName(const std::string& text);
// A network interface name that no tool can take for anything else: 1 to
// 15 letters, digits, "_", "." and "-", not "-" first, not "." or "..".
bool isInterfaceName(const std::string& text);
// An IP address, or ADDRESS:PORT ([ADDRESS]:PORT for IPv6) with a port other
// than 53, in the one form that readPushedDns writes.
bool isServerAddress(const std::string& text);

// The resolver file that sends every lookup to the pushed servers (at most
// the three that the C library reads).
std::string resolverFileText(const PushedDns& dns);

}  // namespace tunnelry::dns
