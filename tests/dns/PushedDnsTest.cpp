// What the up script takes from OpenVPN's environment: pushed name servers
// and domains in both of OpenVPN's forms, and nothing that is not a
// well-formed address or domain name.
#include <gtest/gtest.h>

#include "dns/PushedDns.h"

namespace tunnelry::dns {
namespace {

// A row of the table below: the environment handed to readPushedDns and the result it must give.
// servers and refused together tell three outcomes apart: listed servers mean a reading with dns
// in it, no servers and no refusal mean that nothing was pushed that can be used, and no servers
// with a refusal mean that a value was malformed.
struct ReadCase {
    const char* name;
    Environment environment;
    std::vector<std::string> servers;  // empty: nothing to change
    std::vector<std::string> searchDomains;
    // True where a refusal text must come back; servers is then empty, since one bad value costs
    // the good ones beside it too.
    bool refused;
    // Last and defaulted, so that a case names it only where the resolver can be told a port other
    // than 53.
    ServerReach reach = {};  // what the resolver in use honours
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside ReadCase; without it
// a failure would print the struct as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadPushedDns : public ::testing::TestWithParam<ReadCase> {};

// The refusal is compared first because an empty server list alone does not tell "nothing pushed"
// from "refused"; its text goes into the failure message.
TEST_P(ReadPushedDns, TakesWellFormedValuesOnlyAndRefusesAllForOneBadOne)
{
    const ReadCase& c = GetParam();
    const PushedDnsReading reading = readPushedDns(c.environment, c.reach);
    EXPECT_EQ(reading.refusal.has_value(), c.refused) << reading.refusal.value_or("");
    // Covers the refused cases as well as those with nothing to change: neither may hand over a
    // setting. The return keeps them from the dereferences below.
    if (c.servers.empty()) {
        EXPECT_FALSE(reading.dns.has_value());
        return;
    }
    // An assertion that ends the test, as the next lines dereference the optional.
    ASSERT_TRUE(reading.dns.has_value());
    // Compared as whole lists, so order and duplicates count as well as the values.
    EXPECT_EQ(reading.dns->servers, c.servers);
    EXPECT_EQ(reading.dns->searchDomains, c.searchDomains);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ReadPushedDns,
    ::testing::Values(
        ReadCase{"NothingPushed", {{"dev", "tun0"}, {"script_type", "up"}}, {}, {}, false},
        ReadCase{"DhcpOptionsInTheirOrder",
                 {{"foreign_option_2", "dhcp-option DNS 10.8.0.53"},
                  {"foreign_option_1", "dhcp-option DNS 10.8.0.1"},
                  {"foreign_option_3", "dhcp-option DOMAIN vpn.example"},
                  {"foreign_option_4", "dhcp-option DNS6 fd00::53"},
                  {"foreign_option_5", "dhcp-option NTP 10.8.0.1"}},
                 {"10.8.0.1", "10.8.0.53", "fd00::53"},
                 {"vpn.example"},
                 false},
        ReadCase{"TenthAfterSecond",
                 {{"foreign_option_10", "dhcp-option DNS 10.8.0.10"}, {"foreign_option_2", "dhcp-option DNS 10.8.0.2"}},
                 {"10.8.0.2", "10.8.0.10"},
                 {},
                 false},
        ReadCase{"NewerDnsOptionsByPriority",
                 {{"dns_server_2_address_1", "10.8.0.2"},
                  {"dns_server_1_address_2", "fd00::1"},
                  {"dns_server_1_address_1", "10.8.0.1"},
                  {"dns_search_domain_1", "corp.example"}},
                 {"10.8.0.1", "fd00::1", "10.8.0.2"},
                 {"corp.example"},
                 false},
        ReadCase{"BothFormsOfTheSameServerOnce",
                 {{"foreign_option_1", "dhcp-option DNS 10.8.0.1"}, {"dns_server_1_address_1", "10.8.0.1"}},
                 {"10.8.0.1"},
                 {},
                 false},
        ReadCase{"ServerOnAnotherPortOrOverTlsLeftOut",
                 {{"dns_server_1_address_1", "10.8.0.1"},
                  {"dns_server_1_port_1", "5353"},
                  {"dns_server_2_address_1", "10.8.0.2"},
                  {"dns_server_2_transport", "DoT"},
                  {"dns_server_3_address_1", "10.8.0.3"},
                  {"dns_server_3_port_1", "53"}},
                 {"10.8.0.3"},
                 {},
                 false},
        ReadCase{"OnlyServersOnAnotherPortGiveNothingToAResolverWithoutPorts",
                 {{"dns_server_1_address_1", "10.8.0.1"}, {"dns_server_1_port_1", "5353"}},
                 {},
                 {},
                 false},
        ReadCase{"ServerOnAnotherPortNamedWithItsPortWhereTheResolverTakesOne",
                 {{"dns_server_1_address_1", "10.8.0.1"},
                  {"dns_server_1_port_1", "5353"},
                  {"dns_server_1_address_2", "fd00::1"},
                  {"dns_server_1_port_2", "5300"},
                  {"dns_server_2_address_1", "10.8.0.2"},
                  {"dns_server_2_port_1", "53"},
                  {"dns_server_3_address_1", "10.8.0.3"}},
                 {"10.8.0.1:5353", "[fd00::1]:5300", "10.8.0.2", "10.8.0.3"},
                 {},
                 false,
                 {.otherPorts = true}},
        ReadCase{"ServerOverTlsOrHttpsLeftOutWhereTheResolverTakesPorts",
                 {{"dns_server_1_address_1", "10.8.0.1"},
                  {"dns_server_1_port_1", "853"},
                  {"dns_server_1_transport", "DoT"},
                  {"dns_server_2_address_1", "10.8.0.2"},
                  {"dns_server_2_transport", "DoH"},
                  {"dns_server_3_address_1", "10.8.0.3"},
                  {"dns_server_3_transport", "plain"}},
                 {"10.8.0.3"},
                 {},
                 false,
                 {.otherPorts = true}},
        ReadCase{"PortZero", {{"dns_server_1_address_1", "10.8.0.1"}, {"dns_server_1_port_1", "0"}}, {}, {}, true},
        ReadCase{"PortAboveTheLast",
                 {{"dns_server_1_address_1", "10.8.0.1"}, {"dns_server_1_port_1", "65536"}},
                 {},
                 {},
                 true,
                 {.otherPorts = true}},
        ReadCase{"OptionLikeAddress", {{"foreign_option_1", "dhcp-option DNS --up"}}, {}, {}, true},
        ReadCase{"OptionLikeAddressBesideAGoodOne",
                 {{"foreign_option_1", "dhcp-option DNS 10.8.0.1"}, {"foreign_option_2", "dhcp-option DNS -1.2.3.4"}},
                 {},
                 {},
                 true},
        ReadCase{"LineFeedInDomain",
                 {{"foreign_option_1", "dhcp-option DNS 10.8.0.1"},
                  {"foreign_option_2", "dhcp-option DOMAIN vpn.example\nnameserver 203.0.113.9"}},
                 {},
                 {},
                 true},
        ReadCase{"LineFeedInNewerSearchDomain",
                 {{"dns_server_1_address_1", "10.8.0.1"}, {"dns_search_domain_1", "a.example\noptions debug"}},
                 {},
                 {},
                 true},
        ReadCase{"NameInsteadOfAddress", {{"dns_server_1_address_1", "ns.example"}}, {}, {}, true},
        ReadCase{"AddressWithPortAttached", {{"dns_server_1_address_1", "10.8.0.1:53"}}, {}, {}, true},
        ReadCase{"TwoValuesInOneOption", {{"foreign_option_1", "dhcp-option DNS 10.8.0.1 10.8.0.2"}}, {}, {}, true},
        ReadCase{"PortThatIsNoNumber",
                 {{"dns_server_1_address_1", "10.8.0.1"}, {"dns_server_1_port_1", "53;x"}},
                 {},
                 {},
                 true}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// An accepted address ends up as a line of the resolver file or an argument of resolvectl, so the
// whole string has to be the address, with nothing before or after it.
TEST(PushedDnsValues, AddressesAreNumericOnly)
{
    for (const char* good : {"10.8.0.1", "255.255.255.255", "::1", "fd00::53", "2001:db8::1"})
        EXPECT_TRUE(isIpAddress(good)) << good;
    for (const char* bad : {"", "10.8.0", "10.8.0.256", "010.8.0.1", "10.8.0.1 ", " 10.8.0.1", "-10.8.0.1",
                            "fe80::1%eth0", "ns.example", "10.8.0.1\n", "[::1]"})
        EXPECT_FALSE(isIpAddress(bad)) << bad;
}

TEST(PushedDnsValues, ServerAddressesWithAPortHaveOneFormOnly)
{
    for (const char* good : {"10.8.0.1", "fd00::1", "10.8.0.1:5353", "[fd00::1]:5300", "[::1]:1"})
        EXPECT_TRUE(isServerAddress(good)) << good;
    // Among these are both ends of the port range (0 and 65536), a leading zero (05353), brackets
    // around IPv4 or missing on one side, and the %interface and #name suffixes that resolvectl
    // would give a meaning of their own.
    for (const char* bad : {"10.8.0.1:53", "10.8.0.1:0", "10.8.0.1:65536", "10.8.0.1:05353", "[10.8.0.1]:5353",
                            "fd00::1]:5300", "[fd00::1:5300", "10.8.0.1:", ":5353", "10.8.0.1:53 53",
                            "10.8.0.1%tun0:5353", "ns.example:5353", "10.8.0.1:5353#x"})
        EXPECT_FALSE(isServerAddress(bad)) << bad;
}

// Spaces and line feeds must not pass: in the resolver file a space would begin another search
// domain and a line feed another directive.
TEST(PushedDnsValues, DomainsAreLabelsOfLettersDigitsAndHyphens)
{
    // A label may have 63 characters, the limit of DNS, and one final dot is accepted.
    for (const std::string& good : {std::string("example"), std::string("vpn.example."), std::string("a-b.c0.example"),
                                    std::string(63, 'a')})
        EXPECT_TRUE(isDomainName(good)) << good;
    // 64 characters are one too many for a label. Hyphens are refused at either end of a label,
    // which also keeps out anything that looks like an option, such as --up.
    for (const std::string& bad : {std::string(""), std::string("."), std::string("-x.example"),
                                   std::string("x-.example"), std::string("a..example"), std::string("a b"),
                                   std::string("a\nb"), std::string("a_b.example"), std::string(64, 'a'),
                                   std::string("--up"), std::string("a;b")})
        EXPECT_FALSE(isDomainName(bad)) << bad;
}

// The C library's resolver reads three nameserver lines at most, so a fourth would have no effect.
TEST(PushedDnsValues, ResolverFileNamesAtMostThreeServersAndTheSearchList)
{
    const PushedDns dns{.servers = {"10.8.0.1", "10.8.0.2", "10.8.0.3", "10.8.0.4"},
                        .searchDomains = {"a.example", "b.example"}};
    const std::string text = resolverFileText(dns);
    // One search for the whole run of lines checks the order, that nothing stands between them,
    // and that both domains share one search line. The leading line feed requires some text before
    // the first nameserver.
    EXPECT_NE(text.find("\nnameserver 10.8.0.1\nnameserver 10.8.0.2\nnameserver 10.8.0.3\nsearch a.example b.example\n"),
              std::string::npos)
        << text;
    // The fourth server is dropped altogether, not moved to a comment or another line.
    EXPECT_EQ(text.find("10.8.0.4"), std::string::npos);
}

}  // namespace
}  // namespace tunnelry::dns
