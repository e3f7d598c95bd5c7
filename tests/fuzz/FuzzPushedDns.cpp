// The reader of the values a VPN server pushes, as tunnelry-dns gets them
// in OpenVPN's environment: the input is that environment, one NAME=VALUE a
// line, the first byte choosing whether the resolver in use takes ports.
// Whatever it takes is a well-formed address or domain name, a refusal
// takes nothing, and one bad value beside an accepted set is a refusal of
// all of it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dns/PushedDns.h"

namespace d = tunnelry::dns;

namespace {

d::Environment environmentOf(std::string_view text)
{
    d::Environment environment;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos)
            environment[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return environment;
}

// The reading's every value well-formed, or a refusal that took nothing.
void checkReading(const d::PushedDnsReading& reading, d::ServerReach reach)
{
    if (reading.refusal) {
        if (reading.dns || reading.refusal->empty())
            std::abort();
        return;
    }
    if (!reading.dns)
        return;
    if (reading.dns->servers.empty())
        std::abort();
    for (const std::string& server : reading.dns->servers)
        if (reach.otherPorts ? !d::isServerAddress(server) : !d::isIpAddress(server))
            std::abort();
    for (const auto* list : {&reading.dns->searchDomains, &reading.dns->routingDomains})
        for (const std::string& domain : *list)
            if (!d::isDomainName(domain))
                std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    const d::ServerReach reach{.otherPorts = (data[0] & 1) != 0};
    const d::Environment environment =
        environmentOf(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const d::PushedDnsReading reading = d::readPushedDns(environment, reach);
    checkReading(reading, reach);
    if (reading.refusal)
        return 0;

    // One bad value of each kind, added to what was taken or to nothing.
    const std::pair<const char*, const char*> badValues[] = {
        {"foreign_option_999999", "dhcp-option DNS 10.8.0.1;id"},
        {"foreign_option_999999", "dhcp-option DOMAIN -x.example"},
        {"dns_search_domain_999999", "a.example\nnameserver 192.0.2.1"},
        {"dns_server_999999_address_1", "--up"},
        {"dns_server_999999_port_1", "0"},
    };
    for (const auto& [name, value] : badValues) {
        d::Environment spoiled = environment;
        spoiled[name] = value;
        const d::PushedDnsReading refused = d::readPushedDns(spoiled, reach);
        if (!refused.refusal || refused.dns)
            std::abort();
    }
    return 0;
}
