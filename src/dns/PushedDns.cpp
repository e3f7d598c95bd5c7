// The name servers and domains that an OpenVPN server pushed, read from the
// environment of OpenVPN's up script and checked value by value.
#include "dns/PushedDns.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>

#include <arpa/inet.h>

namespace tunnelry::dns {
namespace {

// glibc reads at most three "nameserver" lines (MAXNS).
constexpr std::size_t kMaxResolverServers = 3;

void addOnce(std::vector<std::string>& list, const std::string& value)
{
    // The first occurrence keeps its place, so the order of preference survives; resolverFileText
    // depends on it when it writes the first servers only.
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// Each single space separates, so two in a row give an empty part between them, and an empty text
// gives one empty part. The exact count in readDhcpOptions therefore refuses a doubled space
// before a value.
std::vector<std::string> splitAtSpaces(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(' ', start);
        // At the last part end is npos; the length is then far too large and substr stops at the
        // end of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// The number at the front of text, and what follows it; none without one.
std::optional<std::pair<long, std::string>> leadingNumber(const std::string& text)
{
    long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars takes a minus sign for a long, hence the check for a negative number; a number
    // too large for long comes back as an error and counts as none.
    if (error != std::errc() || end == text.data() || number < 0)
        return std::nullopt;
    return std::pair{number, std::string(end, text.data() + text.size())};
}

// Every variable named prefix + number + rest, ordered by the number.
std::vector<std::pair<long, std::pair<std::string, std::string>>> numbered(const Environment& environment,
                                                                           const std::string& prefix)
{
    // With the prefix "dns_server_", the name "dns_server_2_address_1" is found as number 2 with
    // the rest "_address_1". Names with no number after the prefix are left out.
    std::vector<std::pair<long, std::pair<std::string, std::string>>> found;
    for (const auto& [name, value] : environment) {
        if (!name.starts_with(prefix))
            continue;
        if (const auto number = leadingNumber(name.substr(prefix.size())))
            found.push_back({number->first, {number->second, value}});
    }
    // Sorted as numbers, since sorted as text 10 would come before 2. Equal numbers keep the
    // environment's order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

// A port as OpenVPN pushes it: 1 to 65535 in decimal digits.
std::optional<unsigned> portNumber(const std::string& text)
{
    unsigned number = 0;
    // Five digits at most cannot overflow an unsigned, so the result of from_chars needs no check.
    // Leading zeros pass: "00053" is 53.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), number);
    if (number < 1 || number > 65535)
        return std::nullopt;
    return number;
}

// ADDRESS:PORT, with an IPv6 address in brackets, as resolvectl reads it.
std::string withPort(const std::string& address, unsigned port)
{
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// What the readers return when a value fails its check; an empty optional means that nothing was
// refused, not that anything was found.
struct Refused {
    std::string reason;
};

// "dhcp-option DNS 10.8.0.1", "dhcp-option DOMAIN example.com", ...: the
// pushed options that OpenVPN does not apply itself on this system.
std::optional<Refused> readDhcpOptions(const Environment& environment, PushedDns& dns)
{
    for (const auto& [number, rest] : numbered(environment, "foreign_option_")) {
        const auto& [suffix, value] = rest;
        if (!suffix.empty())
            continue;
        const std::vector<std::string> parts = splitAtSpaces(value);
        if (parts.size() < 2 || parts[0] != "dhcp-option")
            continue;
        const std::string& kind = parts[1];
        const bool server = kind == "DNS" || kind == "DNS6";
        const bool domain = kind == "DOMAIN" || kind == "DOMAIN-SEARCH";
        // Other kinds are passed over before their values are counted, so an option that is not
        // used here cannot cause a refusal.
        if (!server && !domain)
            continue;
        // Three parts are the option's name, its kind and one value: "dhcp-option DNS" alone has
        // two and is refused.
        if (parts.size() != 3)
            return Refused{"the pushed option \"dhcp-option " + kind + "\" does not carry exactly one value"};
        if (server && !isIpAddress(parts[2]))
            return Refused{"the pushed name server is not an IP address"};
        if (domain && !isDomainName(parts[2]))
            return Refused{"the pushed domain is not a domain name"};
        // An earlier option may already be stored in dns when a later one is refused;
        // readPushedDns then gives back the reason alone.
        addOnce(server ? dns.servers : dns.searchDomains, parts[2]);
    }
    return std::nullopt;
}

// The "dns" options of OpenVPN 2.6: dns_server_N_address_M and its
// companions, dns_search_domain_N.
std::optional<Refused> readDnsOptions(const Environment& environment, ServerReach reach, PushedDns& dns,
                                      bool& anyUnlimited)
{
    for (const auto& [number, rest] : numbered(environment, "dns_search_domain_")) {
        if (!rest.first.empty())
            continue;
        if (!isDomainName(rest.second))
            return Refused{"the pushed search domain is not a domain name"};
        addOnce(dns.searchDomains, rest.second);
    }

    // The variables of one server come scattered, so they are gathered under its number first. The
    // map then yields the servers in ascending order, which becomes their order in dns.servers.
    std::map<long, std::map<std::string, std::string>> servers;  // priority -> variable rest -> value
    for (const auto& [priority, rest] : numbered(environment, "dns_server_"))
        servers[priority][rest.first] = rest.second;
    for (const auto& [priority, variables] : servers) {
        std::vector<std::string> addresses;
        std::vector<std::string> routing;
        // Every address, port and routing domain is checked before the transport is looked at, so
        // a malformed value refuses the whole reading even if its server would be skipped. The
        // port lookup below relies on this pass too.
        for (const auto& [name, value] : variables) {
            if (name.starts_with("_address_")) {
                if (!isIpAddress(value))
                    return Refused{"the pushed name server is not an IP address"};
            } else if (name.starts_with("_port_")) {
                if (!portNumber(value))
                    return Refused{"the pushed name server port is not a port number"};
            } else if (name.starts_with("_resolve_domain_")) {
                if (!isDomainName(value))
                    return Refused{"the pushed routing domain is not a domain name"};
            }
        }
        // DoT and DoH are left to resolvers that can be told to use them for
        // these servers alone; none of ours can, and such a server is never
        // to be asked in plain text on port 53 instead.
        const auto transport = variables.find("_transport");
        // A server without a transport variable counts as plain.
        if (transport != variables.end() && transport->second != "plain")
            continue;
        std::vector<std::pair<long, std::string>> ordered;
        for (const auto& [name, value] : variables) {
            if (!name.starts_with("_address_"))
                continue;
            const auto index = leadingNumber(name.substr(std::string_view("_address_").size()));
            if (!index || !index->second.empty())
                continue;
            // A port belongs to the address with the same index: "_port_2" goes with "_address_2".
            const auto port = variables.find("_port_" + std::to_string(index->first));
            // The port was checked in the first pass, so portNumber cannot come back empty here.
            const unsigned number = port == variables.end() ? 53 : *portNumber(port->second);
            // Port 53 is left unwritten, so the address stays bare. An address on another port is
            // dropped, without a refusal, when reach does not allow such ports.
            if (number == 53)
                ordered.emplace_back(index->first, value);
            else if (reach.otherPorts)
                ordered.emplace_back(index->first, withPort(value, number));
        }
        // The map holds the names as text, with "_address_10" before "_address_2"; sorting by
        // index restores the numeric order.
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& entry : ordered)
            addresses.push_back(entry.second);
        for (const auto& [name, value] : variables)
            if (name.starts_with("_resolve_domain_"))
                routing.push_back(value);
        // A server left without a usable address must not add its routing domains or count as
        // unlimited: both would then describe a server that is not in the list.
        if (addresses.empty())
            continue;
        for (const std::string& address : addresses)
            addOnce(dns.servers, address);
        // A server with no routing domains is not limited to certain names; one such server is
        // enough to set answersEverything.
        if (routing.empty())
            anyUnlimited = true;
        for (const std::string& domain : routing)
            addOnce(dns.routingDomains, domain);
    }
    return std::nullopt;
}

}  // namespace

PushedDnsReading readPushedDns(const Environment& environment, ServerReach reach)
{
    PushedDns dns;
    if (const auto refused = readDhcpOptions(environment, dns))
        return {std::nullopt, refused->reason};
    // Taken before readDnsOptions adds to the same list, since afterwards the two sources can no
    // longer be told apart. Servers from dhcp-option carry no routing domains, so any one of them
    // sets answersEverything.
    const bool anyDhcpServer = !dns.servers.empty();
    bool anyUnlimited = false;
    if (const auto refused = readDnsOptions(environment, reach, dns, anyUnlimited))
        return {std::nullopt, refused->reason};
    // Search domains alone are not enough: without a server the reading is empty, with no reason
    // given, unlike a refusal.
    if (dns.servers.empty())
        return {};
    dns.answersEverything = anyDhcpServer || anyUnlimited;
    return {dns, std::nullopt};
}

bool isIpAddress(const std::string& text)
{
    unsigned char address[16];
    // 45 characters is the longest text form of an IPv6 address, one that ends in a dotted IPv4
    // part.
    if (text.empty() || text.size() > 45)
        return false;
    return ::inet_pton(AF_INET, text.c_str(), address) == 1 || ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool isDomainName(const std::string& text)
{
    std::string name = text;
    // One trailing dot, the mark of a fully qualified name, is allowed and not counted in the
    // length; "." alone becomes empty and is refused.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t start = 0;
    for (;;) {
        // Without a further dot find gives npos, and min turns that into the end of the name, so
        // the last label is checked like the others.
        const std::size_t end = std::min(name.find('.', start), name.size());
        const std::string_view label(name.data() + start, end - start);
        // An empty label comes from a leading dot or from two in a row, as in "a..b".
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        // Spaces and line feeds fail here too, so a checked domain cannot split the search line of
        // resolverFileText or begin another.
        for (const char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        if (end == name.size())
            return true;
        start = end + 1;
    }
}

bool isInterfaceName(const std::string& text)
{
    // Linux allows 15 bytes and a terminating null. A leading dash could be taken for an option on
    // a command line, and "." and ".." are directory names.
    if (text.empty() || text.size() > 15 || text == "." || text == ".." || text.front() == '-')
        return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-'))
            return false;
    return true;
}

bool isServerAddress(const std::string& text)
{
    // Tried first because a bare IPv6 address also has colons, and its last group could be
    // mistaken for a port.
    if (isIpAddress(text))
        return true;
    // The last colon is the one before the port, since a bracketed address has colons of its own.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::optional<unsigned> port = portNumber(text.substr(colon + 1));
    std::string address = text.substr(0, colon);
    if (address.front() == '[') {
        if (address.size() < 2 || address.back() != ']')
            return false;
        address = address.substr(1, address.size() - 2);
        // Brackets are for IPv6 only, and an address with colons needs them, as withPort writes
        // it.
        if (address.find(':') == std::string::npos)
            return false;
    } else if (address.find(':') != std::string::npos) {
        return false;
    }
    // Rebuilding the text admits one spelling only: a port "05353" reads as 5353, is written back
    // without the zero and no longer matches. Port 53 is refused here because its form is the bare
    // address.
    return port && *port != 53 && isIpAddress(address) && withPort(address, *port) == text;
}

std::string resolverFileText(const PushedDns& dns)
{
    std::string text = "# Written by Tunnelry while its VPN tunnel is up; the previous file comes back when it "
                       "goes down.\n";
    // Of five servers the first three are written and the others left out. Neither routingDomains
    // nor answersEverything has any part in this text.
    for (std::size_t i = 0; i < dns.servers.size() && i < kMaxResolverServers; ++i)
        text += "nameserver " + dns.servers[i] + "\n";
    // The line is left out altogether when there are no domains, rather than written with no names
    // after it.
    if (!dns.searchDomains.empty()) {
        text += "search";
        for (const std::string& domain : dns.searchDomains)
            text += " " + domain;
        text += "\n";
    }
    return text;
}

}  // namespace tunnelry::dns
