// The leak guard's values: the commands that the root side takes, the
// ruleset it writes from them, the reading of the tunnel's routes, and the
// words that the keeper of a program running as root follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "guard/GuardCommand.h"
#include "guard/GuardRuleset.h"
#include "guard/GuardWatch.h"
#include "guard/TunnelRoutes.h"

namespace tunnelry::guard {
namespace {

using Arguments = std::vector<std::string>;

// One round trip: `given` goes through parseGuardCommand, and what guardArguments prints from the
// result is held against `reprinted`. The two lists may differ, since addresses are rewritten and
// reordered on the way.
struct CommandCase {
    Arguments given;
    std::optional<Arguments> reprinted;  // none: refused
};

TEST(GuardCommands, OnlyAPortAndWholeAddressesAreTakenAndTheyArePrintedAgain)
{
    // Accepted rows show the printed form: 2001:DB8:0:0::1 comes back as 2001:db8::1, and a host
    // name given before an address comes back after it. Among the refusals, "+1194" and "01194"
    // name a valid port but not as it would be printed, 65536 is one past the largest port, and
    // the label of 64 letters is one past what DNS allows. The explicit length 14 keeps the NUL
    // and the "x" behind the 12 characters of the address, which a plain literal would lose.
    const std::vector<CommandCase> cases = {
        {{"off"}, Arguments{"off"}},
        {{"on", "1194"}, Arguments{"on", "1194"}},
        {{"on", "5000", "198.51.100.7"}, Arguments{"on", "5000", "198.51.100.7"}},
        {{"on", "1194", "2001:DB8:0:0::1", "198.51.100.7"}, Arguments{"on", "1194", "2001:db8::1", "198.51.100.7"}},
        {{"lock", "1194", "198.51.100.7"}, Arguments{"lock", "1194", "198.51.100.7"}},
        {{"off", "now"}, std::nullopt},
        {{"Lock", "1194"}, std::nullopt},
        {{"lock"}, std::nullopt},
        {{"on"}, std::nullopt},
        {{"On", "1194"}, std::nullopt},
        {{"on", "0"}, std::nullopt},
        {{"on", "65536"}, std::nullopt},
        {{"on", "+1194"}, std::nullopt},
        {{"on", "01194"}, std::nullopt},
        {{"on", "1194 "}, std::nullopt},
        {{"on", "1194", "198.51.100.7; flush ruleset"}, std::nullopt},
        {{"on", "1194", "198.51.100.7 }"}, std::nullopt},
        {{"on", "1194", "198.51.100.0/24"}, std::nullopt},
        {{"on", "1194", "fe80::1%eth0"}, std::nullopt},
        {{"on", "1194", "-1.2.3.4"}, std::nullopt},
        {{"on", "1194", "us.vpn.example.test", "198.51.100.7"}, Arguments{"on", "1194", "198.51.100.7", "us.vpn.example.test"}},
        {{"on", "1194", "vpn-1.example.test"}, Arguments{"on", "1194", "vpn-1.example.test"}},
        {{"on", "1194", "vpn.example.test."}, std::nullopt},
        {{"on", "1194", "vpn..example.test"}, std::nullopt},
        {{"on", "1194", "vpn-.example.test"}, std::nullopt},
        {{"on", "1194", "vpn.example_test"}, std::nullopt},
        {{"on", "1194", "a host with spaces"}, std::nullopt},
        {{"on", "1194", std::string(64, 'a') + ".test"}, std::nullopt},
        {{"on", "1194", std::string("198.51.100.7\0x", 14)}, std::nullopt},
        {{"on", "1194", ""}, std::nullopt},
    };
    for (const CommandCase& c : cases) {
        std::ostringstream shown;
        // Brackets around each argument make an empty one or a trailing blank visible in a
        // failure, as in [on][1194 ].
        for (const std::string& argument : c.given)
            shown << '[' << argument << ']';
        const std::optional<GuardCommand> parsed = parseGuardCommand(c.given);
        // An assertion that ends the test, because the comparison below dereferences c.reprinted
        // whenever the command parsed.
        ASSERT_EQ(parsed.has_value(), c.reprinted.has_value()) << shown.str();
        if (parsed) {
            EXPECT_EQ(guardArguments(*parsed), *c.reprinted) << shown.str();
        }
    }
}

TEST(GuardCommands, MoreAddressesThanAServerHasAreRefused)
{
    Arguments arguments{"on", "1194"};
    for (std::size_t i = 0; i < kMostServerAddresses; ++i)
        arguments.push_back("198.51.100." + std::to_string(i + 1));
    EXPECT_TRUE(parseGuardCommand(arguments));
    arguments.push_back("198.51.100.200");
    EXPECT_FALSE(parseGuardCommand(arguments));
}

IpNetwork net(const char* address, int prefix)
{
    return networkOf(*parseAddress(address), prefix);
}

// Lines come without their line feeds, and an empty text gives no lines. A last line lacking its
// feed looks the same as one that has it.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(GuardRuleset, OffRemovesOnlyTunnelrysOwnTableWhetherOrNotItIsThere)
{
    // A default GuardCommand stands for "off", and the local network passed along leaves no trace
    // in the batch. Declaring the table first is what lets the delete succeed when there was none,
    // since nft refuses to delete a missing table.
    EXPECT_EQ(guardBatch(GuardCommand{}, {net("192.168.1.7", 24)}),
              "table inet tunnelry\ndelete table inet tunnelry\n");
}

TEST(GuardRuleset, OnReplacesTheTableInOneBatchThatDropsAllButWhatItNames)
{
    // The first address is given twice on purpose, to show that it is written once.
    const GuardCommand command = *parseGuardCommand({"on", "5000", "198.51.100.7", "2001:db8::7", "198.51.100.7"});
    const std::string batch = guardBatch(command, {net("192.168.1.7", 24), net("192.168.0.0", 16), net("fd00:1::2", 64),
                                                   net("fe80::1", 64), net("203.0.113.5", 0)});
    const std::vector<std::string> lines = linesOf(batch);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "table inet tunnelry");
    EXPECT_EQ(lines[1], "delete table inet tunnelry");
    EXPECT_EQ(lines[2], "table inet tunnelry {");
    // No other table, no other verb: the batch touches nothing but its own.
    for (const std::string& line : lines) {
        if (line.find("table") != std::string::npos) {
            EXPECT_NE(line.find("table inet tunnelry"), std::string::npos) << line;
        }
        // The blank in "add " matters: without it the verb would be found in every "daddr" rule.
        for (const char* verb : {"flush", "add ", "insert", "replace", "include", "define"})
            EXPECT_EQ(line.find(verb), std::string::npos) << line;
    }
    // These are looked up anywhere in the batch, so they prove that a rule is there, not its chain
    // or its place. The closing brace in each set is part of the match, so an extra or repeated
    // address in it fails.
    for (const char* rule : {
             "type filter hook output priority filter; policy drop;",
             "oifname \"lo\" accept",
             "oifname \"tun0\" accept",
             // the address once, the port as given, from root only
             "meta skuid 0 ip daddr { 198.51.100.7 } tcp dport 5000 accept",
             "meta skuid 0 ip6 daddr { 2001:db8::7 } tcp dport 5000 accept",
             "udp dport 53 drop",
             // a network inside another is held by it; prefix 0 is no local network
             "ip daddr { 192.168.0.0/16 } accept",
             "ip6 daddr { fd00:1::/64, fe80::/64 } accept",
         })
        EXPECT_NE(batch.find(rule), std::string::npos) << rule << "\n" << batch;
    // Checks both forms the prefix 0 entry could take: the address as given and the network it
    // masks to.
    EXPECT_EQ(batch.find("203.0.113."), std::string::npos) << batch;
    EXPECT_EQ(batch.find("0.0.0.0/0"), std::string::npos) << batch;
    // Lookups to other resolvers are dropped before the local networks pass.
    EXPECT_LT(batch.find("udp dport 53 drop"), batch.find("ip daddr { 192.168."));
}

// The text of one chain of the batch, from its line to its closing brace.
std::string chainOf(const std::string& batch, const std::string& name)
{
    // Matching the tab, the name and the brace together keeps a mention of the name elsewhere from
    // being taken for the chain. Sets also end in a brace, but with " accept" behind it, so the
    // first "\t}\n" is the end of the chain, and the 3 takes in those characters. An unknown name
    // gives an empty string.
    const std::size_t begin = batch.find("\tchain " + name + " {\n");
    if (begin == std::string::npos)
        return {};
    return batch.substr(begin, batch.find("\t}\n", begin) + 3 - begin);
}

TEST(GuardRuleset, ForwardedTrafficLeavesOnlyThroughTheTunnelAndToTheLocalNetworks)
{
    const GuardCommand command = *parseGuardCommand({"on", "1194", "198.51.100.7", "2001:db8::7"});
    const std::string batch = guardBatch(command, {net("192.168.1.7", 24), net("172.17.0.1", 16), net("fd00:1::2", 64)});
    const std::string forward = chainOf(batch, "forward");
    ASSERT_FALSE(forward.empty()) << batch;
    const std::vector<std::string> lines = linesOf(forward);
    // The whole chain is compared in order, so an added, missing or moved rule fails. The server
    // addresses in the command get no rule here, traffic coming from the tunnel passes just as
    // part of an existing connection, and the port 53 drops must precede the local networks, or
    // lookups to a resolver there would pass.
    const std::vector<std::string> expected = {
        "\tchain forward {",
        "\t\ttype filter hook forward priority filter; policy drop;",
        "\t\toifname \"tun0\" accept",
        "\t\tiifname \"tun0\" ct state established,related accept",
        "\t\tudp dport 53 drop",
        "\t\ttcp dport 53 drop",
        "\t\tip daddr { 192.168.1.0/24, 172.17.0.0/16 } accept",
        "\t\tip6 daddr { fd00:1::/64 } accept",
        "\t}",
    };
    EXPECT_EQ(lines, expected) << forward;
    // The same local networks as the machine's own traffic reaches.
    const std::string output = chainOf(batch, "output");
    // Indexes 6 and 7 are the two local network rules, so they must be adjusted when a line is
    // added above them in `expected`.
    for (const std::string& line : {expected[6], expected[7]})
        EXPECT_NE(output.find(line + "\n"), std::string::npos) << line << "\n" << output;
}

TEST(GuardRuleset, WithoutLocalNetworksForwardedTrafficLeavesOnlyThroughTheTunnel)
{
    // If the chain were missing, the text would be empty and the two checks for absent words would
    // pass by themselves; the two checks for present rules below catch that.
    const std::string forward = chainOf(guardBatch(*parseGuardCommand({"on", "1194", "198.51.100.7"}), {}), "forward");
    EXPECT_EQ(forward.find("daddr"), std::string::npos) << forward;
    EXPECT_EQ(forward.find("skuid"), std::string::npos) << forward;
    EXPECT_NE(forward.find("oifname \"tun0\" accept"), std::string::npos) << forward;
    EXPECT_NE(forward.find("policy drop;"), std::string::npos) << forward;
}

TEST(GuardRuleset, TheLockdownsGuardIsTheSameTable)
{
    const std::vector<IpNetwork> local{net("192.168.1.7", 24)};
    // Only the word differs between the two commands; the text for nft must be identical, local
    // networks included.
    EXPECT_EQ(guardBatch(*parseGuardCommand({"lock", "1194", "198.51.100.7"}), local),
              guardBatch(*parseGuardCommand({"on", "1194", "198.51.100.7"}), local));
}

TEST(GuardRuleset, WithoutAddressesOrNetworksOnlyTheFixedRulesAreWritten)
{
    const std::string batch = guardBatch(*parseGuardCommand({"on", "1194"}), {});
    // "daddr {" matches both the IPv4 and the IPv6 form, so this one search covers server
    // addresses and local networks alike.
    EXPECT_EQ(batch.find("daddr {"), std::string::npos) << batch;
    EXPECT_NE(batch.find("policy drop;"), std::string::npos) << batch;
}

// /proc/net/route and /proc/net/ipv6_route lines, as the kernel of a
// little-endian machine prints them.
constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
std::string route4(const char* device, const char* destination, const char* mask)
{
    return std::string(device) + "\t" + destination + "\t0100080A\t0003\t0\t0\t0\t" + mask + "\t0\t0\t0\n";
}
// The prefix is two hexadecimal digits, and the device comes last in the line rather than first.
std::string route6(const char* destination, const char* prefix, const char* device)
{
    return std::string(destination) + " " + prefix +
           " 00000000000000000000000000000000 00 00000000000000000000000000000000 00000400 00000001 00000000 "
           "00000001 " + device + "\n";
}
constexpr const char* kZero6 = "00000000000000000000000000000000";
constexpr const char* kHigh6 = "80000000000000000000000000000000";

TEST(TunnelRoutes, TheDefaultRouteIsTheDef1PairOrADefaultOnTheTunnel)
{
    struct Case {
        const char* name;
        std::string route;
        std::string ipv6Route;
        bool v4;
        bool v6;
    };
    const std::string physicalDefault = route4("eth0", "00000000", "00000000");
    const std::vector<Case> cases = {
        {"def1 pair", physicalDefault + route4("tun0", "00000000", "00000080") + route4("tun0", "00000080", "00000080"),
         "", true, false},
        {"default on the tunnel", route4("tun0", "00000000", "00000000"), "", true, false},
        {"half of the pair", route4("tun0", "00000000", "00000080"), "", false, false},
        {"the pair on another device", route4("eth0", "00000000", "00000080") + route4("eth0", "00000080", "00000080"),
         "", false, false},
        {"a split tunnel", physicalDefault + route4("tun0", "0000A8C0", "00FFFFFF"), "", false, false},
        {"a device named like the tunnel", route4("tun01", "00000000", "00000000"), "", false, false},
        {"IPv6 def1 pair", "", route6(kZero6, "01", "tun0") + route6(kHigh6, "01", "tun0"), false, true},
        {"IPv6 default on the tunnel", "", route6(kZero6, "00", "tun0"), false, true},
        {"IPv6 default elsewhere", "", route6(kZero6, "00", "eth0") + route6(kHigh6, "01", "tun0"), false, false},
    };
    for (const Case& c : cases) {
        // The header is always put before the IPv4 lines, so an empty `route` means a table
        // without routes. The IPv6 table has no header in /proc.
        const DefaultRoutes routes = defaultRoutesOn("tun0", kRouteHeader + c.route, c.ipv6Route);
        EXPECT_EQ(routes.v4, c.v4) << c.name;
        EXPECT_EQ(routes.v6, c.v6) << c.name;
    }
}

struct WatchCase {
    std::string told;  // what the program wrote before its end of the socket closed
    bool takenDown;
};

TEST(GuardWatch, OnlyAGuardLastToldOnIsTakenDownWhenTheProgramIsGone)
{
    // A line of 5002 characters that starts with a valid word. Alone it must not count as "on",
    // and after a real "on" it must not undo it.
    const std::string overlong = "on" + std::string(5000, ' ') + "\n";
    // The last complete, known word decides, and anything else leaves the earlier state standing:
    // "on\nOff\n" is still on, while "off\non" stays off for want of the final line feed.
    const std::vector<WatchCase> cases = {
        {"", false},
        {"on\n", true},
        {"on\nlock\n", false},
        {"on\noff\n", false},
        {"off\nlock\non\n", true},
        {"on\non \n", true},        // not a word of the program's
        {"on\nOff\n", true},
        {"off\non", false},           // a word cut short is none
        {"lock\non\r\n", true},     // a line may end in CR LF, as with every reader of ours
        {overlong, false},
        {"on\n" + overlong, true},
    };
    for (const WatchCase& c : cases) {
        // Cut to 40 characters so that the overlong rows do not flood the output.
        SCOPED_TRACE(testing::PrintToString(c.told.substr(0, 40)));
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const std::string& told = c.told;
        // Written from another thread, as the program does, in pieces.
        std::thread program([&] {
            // Pieces of three bytes split words across sends: "on\nlock\n" goes out as "on\n",
            // "loc" and "k\n". MSG_NOSIGNAL keeps a reader that has already closed from ending the
            // test with SIGPIPE.
            for (std::size_t at = 0; at < told.size(); at += 3)
                ::send(pair[0], told.data() + at, std::min<std::size_t>(3, told.size() - at), MSG_NOSIGNAL);
            ::close(pair[0]);
        });
        // Runs while the thread is still writing; the thread's close of pair[0] is what ends the
        // stream. The join must follow before this round ends, as the thread uses `pair` and
        // `told` by reference.
        EXPECT_EQ(guardLeftToTakeDown(pair[1]), c.takenDown);
        program.join();
        ::close(pair[1]);
    }
}

}  // namespace
}  // namespace tunnelry::guard
