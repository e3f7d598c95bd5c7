// The text of the leak guard's nftables batch.
#include "guard/GuardRuleset.h"

#include <algorithm>

namespace tunnelry::guard {
namespace {

std::string setOf(const std::vector<std::string>& elements)
{
    std::string text = "{ ";
    for (std::size_t i = 0; i < elements.size(); ++i)
        text += (i ? ", " : "") + elements[i];
    return text + " }";
}

bool contains(const IpNetwork& outer, const IpNetwork& inner)
{
    return outer.address.v6 == inner.address.v6 && outer.prefix <= inner.prefix &&
           networkOf(inner.address, outer.prefix).address == outer.address;
}

// nft refuses a set whose intervals overlap: each network once, none that
// another one holds. A network of prefix 0 would be everything, and is no
// directly connected network.
std::vector<IpNetwork> distinctNetworks(const std::vector<IpNetwork>& networks)
{
    std::vector<IpNetwork> kept;
    for (const IpNetwork& given : networks) {
        const IpNetwork network = networkOf(given.address, given.prefix);
        if (network.prefix == 0)
            continue;
        bool held = false;
        for (const IpNetwork& other : kept)
            held = held || contains(other, network);
        if (held)
            continue;
        std::erase_if(kept, [&](const IpNetwork& other) { return contains(network, other); });
        kept.push_back(network);
    }
    return kept;
}

}  // namespace

std::string guardBatch(const GuardCommand& command, const std::vector<IpNetwork>& localNetworks)
{
    const std::string table = std::string("table ") + kTableFamily + " " + kTableName;
    // Declaring the table first makes the delete succeed when there is none,
    // so that one batch replaces whatever state the table was in.
    std::string batch = table + "\ndelete " + table + "\n";
    if (command.kind == GuardCommand::Kind::Off)
        return batch;

    std::vector<std::string> servers4, servers6;
    for (const IpAddress& server : command.servers) {
        std::vector<std::string>& servers = server.v6 ? servers6 : servers4;
        if (std::find(servers.begin(), servers.end(), printAddress(server)) == servers.end())
            servers.push_back(printAddress(server));
    }
    const std::string port = std::to_string(command.port);

    batch += table + " {\n";
    batch += "\tchain output {\n";
    batch += "\t\ttype filter hook output priority filter; policy drop;\n";
    batch += "\t\toifname \"lo\" accept\n";
    batch += std::string("\t\toifname \"") + kTunnelDevice + "\" accept\n";
    // OpenVPN runs as root; the server's port is no way out for a user's
    // program.
    if (!servers4.empty())
        batch += "\t\tmeta skuid 0 ip daddr " + setOf(servers4) + " tcp dport " + port + " accept\n";
    if (!servers6.empty())
        batch += "\t\tmeta skuid 0 ip6 daddr " + setOf(servers6) + " tcp dport " + port + " accept\n";
    // OpenVPN's own lookup of the server's name, again and at each reconnect.
    batch += "\t\tmeta skuid 0 udp dport 53 accept\n";
    batch += "\t\tmeta skuid 0 tcp dport 53 accept\n";
    // The physical link stays configured: DHCP, DHCPv6, router
    // solicitation, neighbour discovery and the multicast reports that keep
    // switches delivering it. Neighbour discovery always has hop limit 255,
    // the reports 1, so neither reaches past the link.
    batch += "\t\tudp sport 68 udp dport 67 accept\n";
    batch += "\t\tip6 daddr ff02::1:2 udp sport 546 udp dport 547 accept\n";
    batch += "\t\tip6 hoplimit 255 icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n";
    batch += "\t\tip6 hoplimit 1 icmpv6 type { mld-listener-report, mld2-listener-report } accept\n";
    std::vector<std::string> local4, local6;
    for (const IpNetwork& network : distinctNetworks(localNetworks))
        (network.address.v6 ? local6 : local4).push_back(printNetwork(network));
    // Name lookups go only through the tunnel, not even to the local
    // network's resolver.
    const std::string toLocalNetworks = "\t\tudp dport 53 drop\n"
                                        "\t\ttcp dport 53 drop\n" +
                                        (local4.empty() ? "" : "\t\tip daddr " + setOf(local4) + " accept\n") +
                                        (local6.empty() ? "" : "\t\tip6 daddr " + setOf(local6) + " accept\n");
    batch += toLocalNetworks;
    batch += "\t}\n";
    // What the machine routes for others (containers, virtual machines)
    // leaves by the same ways as its own traffic: the tunnel and the local
    // networks, never a physical link otherwise. Nothing of root's: a
    // guest's packet to the server's port is no OpenVPN's. The tunnel's
    // answers to guests routed beyond the local networks come back in
    // through it.
    batch += "\tchain forward {\n";
    batch += "\t\ttype filter hook forward priority filter; policy drop;\n";
    batch += std::string("\t\toifname \"") + kTunnelDevice + "\" accept\n";
    batch += std::string("\t\tiifname \"") + kTunnelDevice + "\" ct state established,related accept\n";
    batch += toLocalNetworks;
    batch += "\t}\n";
    batch += "}\n";
    return batch;
}

}  // namespace tunnelry::guard
