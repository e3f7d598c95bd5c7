// The reader of the user's OpenVPN configuration, its list of client
// directives, and the text that root's OpenVPN is given in its place.
#include "protocol/OpenVpnConfiguration.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <optional>

#include <arpa/inet.h>

namespace tunnelry::helper {
namespace {

using Why = ConfigurationRefusal::Why;
using Shape = bool (*)(std::string_view);

bool oneOf(std::string_view word, std::initializer_list<std::string_view> words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Every byte is alphanumeric or one of extra, the first alphanumeric.
bool madeOf(std::string_view word, std::string_view extra, std::size_t most = kMaxLineBytes)
{
    if (word.empty() || word.size() > most || !isAlnum(word[0]))
        return false;
    return std::all_of(word.begin(), word.end(),
                       [extra](char c) { return isAlnum(c) || extra.find(c) != std::string_view::npos; });
}

std::optional<unsigned long> numberOf(std::string_view word)
{
    unsigned long value = 0;
    if (word.empty() || word.size() > 10)
        return std::nullopt;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

// A count that OpenVPN keeps in an int: seconds, bytes, packets, lines.
bool isCount(std::string_view word)
{
    const std::optional<unsigned long> value = numberOf(word);
    return value && *value <= 0x7fffffff;
}

bool isPort(std::string_view word)
{
    const std::optional<unsigned long> value = numberOf(word);
    return value && *value >= 1 && *value <= 65535;
}

bool isIpv4(std::string_view word)
{
    in_addr address{};
    return word.size() <= 15 && ::inet_pton(AF_INET, std::string(word).c_str(), &address) == 1;
}

bool isIpv6(std::string_view word)
{
    in6_addr address{};
    return word.size() <= 45 && ::inet_pton(AF_INET6, std::string(word).c_str(), &address) == 1;
}

// An address with its prefix length: 2001:db8::/32.
bool isIpv6Network(std::string_view word)
{
    const std::size_t slash = word.find('/');
    if (slash == std::string_view::npos)
        return isIpv6(word);
    const std::optional<unsigned long> bits = numberOf(word.substr(slash + 1));
    return isIpv6(word.substr(0, slash)) && bits && *bits <= 128;
}

// A host name or an address, as a resolver takes it.
bool isHost(std::string_view word)
{
    return madeOf(word, ".-", 253) || isIpv6(word);
}

// A cipher or digest name: AES-256-GCM, SHA256, CHACHA20-POLY1305.
bool isAlgorithm(std::string_view word)
{
    return madeOf(word, "-_", 64);
}

bool isAlgorithmList(std::string_view word)
{
    for (std::size_t start = 0;;) {
        const std::size_t colon = word.find(':', start);
        if (!isAlgorithm(word.substr(start, colon - start)))
            return false;
        if (colon == std::string_view::npos)
            return true;
        start = colon + 1;
    }
}

// The TLS library's own list syntax: TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384:HIGH:!aNULL.
bool isTlsList(std::string_view word)
{
    return !word.empty() && word[0] != '-' &&
           std::all_of(word.begin(), word.end(),
                       [](char c) { return isAlnum(c) || std::string_view("-_+!:@=.").find(c) != std::string_view::npos; });
}

// A certificate's name or subject without spaces: vpn.example.com, C=US,CN=vpn.
bool isX509Name(std::string_view word)
{
    return madeOf(word, "._@=,/-");
}

// The start of an option that the server pushes: route, dhcp-option, ifconfig-ipv6.
bool isPushedOptionStart(std::string_view word)
{
    return madeOf(word, ".-_:");
}

bool isRouteHost(std::string_view word)
{
    return isIpv4(word) || oneOf(word, {"vpn_gateway", "net_gateway", "remote_host"});
}

bool isRouteNetmask(std::string_view word)
{
    return isIpv4(word) || word == "default";
}

bool isRouteGateway(std::string_view word)
{
    return isRouteHost(word) || word == "default";
}

bool isRouteMetric(std::string_view word)
{
    return isCount(word) || word == "default";
}

bool isHex(std::string_view word)
{
    return !word.empty() && word.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// A sha256 fingerprint: 32 bytes in hex, separated by colons.
bool isFingerprint(std::string_view word)
{
    if (word.size() != 95)
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (i % 3 == 2 ? word[i] != ':' : !isHex(word.substr(i, 1)))
            return false;
    return true;
}

// What a directive on the list takes: between least and most arguments,
// argument i of shape shapes[i], the last shape given standing for the rest.
// ownFile: one argument, the installation's own file of that name.
struct Rule {
    std::string_view name;
    std::size_t least;
    std::size_t most;
    std::array<Shape, 4> shapes;
    bool ownFile = false;
};

#define KEYWORDS(...) [](std::string_view w) { return oneOf(w, {__VA_ARGS__}); }

// The client directives that root's OpenVPN may be given, with the shape of
// their arguments. None of them runs a program, loads code, reads or writes
// a file, or listens; "up", "down" and "ca" are checked against the
// installation's own files below.
const std::array kRules = std::to_array<Rule>({
    {"client", 0, 0, {}},
    {"tls-client", 0, 0, {}},
    {"pull", 0, 0, {}},
    {"dev", 1, 1, {KEYWORDS("tun")}},
    {"dev-type", 1, 1, {KEYWORDS("tun")}},
    {"topology", 1, 1, {KEYWORDS("net30", "p2p", "subnet")}},
    {"proto", 1, 1, {KEYWORDS("udp", "udp4", "udp6", "tcp", "tcp4", "tcp6", "tcp-client", "tcp4-client", "tcp6-client")}},
    {"remote", 1, 3, {isHost, isPort, KEYWORDS("udp", "udp4", "udp6", "tcp", "tcp4", "tcp6", "tcp-client")}},
    {"remote-random", 0, 0, {}},
    {"resolv-retry", 1, 1, {[](std::string_view w) { return isCount(w) || w == "infinite"; }}},
    {"nobind", 0, 0, {}},
    {"float", 0, 0, {}},
    {"persist-key", 0, 0, {}},
    {"persist-tun", 0, 0, {}},
    {"fast-io", 0, 0, {}},
    {"push-peer-info", 0, 0, {}},
    // Ignored by OpenVPN 2.6, and still in many providers' files.
    {"tun-ipv6", 0, 0, {}},
    {"remote-cert-tls", 1, 1, {KEYWORDS("server")}},
    {"remote-cert-ku", 1, 8, {[](std::string_view w) { return w.size() <= 4 && isHex(w); }}},
    {"verify-x509-name", 1, 2, {isX509Name, KEYWORDS("subject", "name", "name-prefix")}},
    {"peer-fingerprint", 1, 1, {isFingerprint}},
    {"tls-version-min", 1, 2, {KEYWORDS("1.0", "1.1", "1.2", "1.3"), KEYWORDS("or-highest")}},
    {"tls-version-max", 1, 1, {KEYWORDS("1.0", "1.1", "1.2", "1.3")}},
    {"tls-cipher", 1, 1, {isTlsList}},
    {"tls-ciphersuites", 1, 1, {isTlsList}},
    {"tls-groups", 1, 1, {isTlsList}},
    {"tls-cert-profile", 1, 1, {KEYWORDS("legacy", "preferred", "suiteb")}},
    {"cipher", 1, 1, {isAlgorithm}},
    {"data-ciphers", 1, 1, {isAlgorithmList}},
    {"ncp-ciphers", 1, 1, {isAlgorithmList}},
    {"data-ciphers-fallback", 1, 1, {isAlgorithm}},
    {"auth", 1, 1, {isAlgorithm}},
    {"key-direction", 1, 1, {KEYWORDS("0", "1")}},
    {"verb", 1, 1, {[](std::string_view w) { return isCount(w) && numberOf(w) <= 11UL; }}},
    {"mute", 1, 1, {isCount}},
    {"mute-replay-warnings", 0, 0, {}},
    {"keepalive", 2, 2, {isCount, isCount}},
    {"ping", 1, 1, {isCount}},
    {"ping-restart", 1, 1, {isCount}},
    {"ping-exit", 1, 1, {isCount}},
    {"ping-timer-rem", 0, 0, {}},
    {"reneg-sec", 1, 2, {isCount, isCount}},
    {"reneg-bytes", 1, 1, {isCount}},
    {"reneg-pkts", 1, 1, {isCount}},
    {"hand-window", 1, 1, {isCount}},
    {"tran-window", 1, 1, {isCount}},
    {"compress", 0, 1, {KEYWORDS("lzo", "lz4", "lz4-v2", "stub", "stub-v2", "migrate")}},
    {"comp-lzo", 0, 1, {KEYWORDS("yes", "no", "adaptive")}},
    {"allow-compression", 1, 1, {KEYWORDS("yes", "no", "asym")}},
    {"pull-filter", 2, 2, {KEYWORDS("accept", "ignore", "reject"), isPushedOptionStart}},
    {"route-nopull", 0, 0, {}},
    {"redirect-gateway", 0, 8,
     {KEYWORDS("local", "autolocal", "def1", "bypass-dhcp", "bypass-dns", "block-local", "ipv6", "!ipv4")}},
    {"route", 1, 4, {isRouteHost, isRouteNetmask, isRouteGateway, isRouteMetric}},
    {"route-ipv6", 1, 3, {isIpv6Network, isIpv6, isRouteMetric}},
    {"route-metric", 1, 1, {isCount}},
    {"route-delay", 0, 2, {isCount, isCount}},
    {"block-ipv6", 0, 0, {}},
    {"dhcp-option", 2, 2, {KEYWORDS("DNS", "DNS6", "DOMAIN", "DOMAIN-SEARCH", "ADAPTER_DOMAIN_SUFFIX"), isHost}},
    {"tun-mtu", 1, 1, {isCount}},
    {"mssfix", 0, 2, {isCount, KEYWORDS("mtu", "fixed")}},
    {"fragment", 1, 2, {isCount, KEYWORDS("mtu")}},
    {"sndbuf", 1, 1, {isCount}},
    {"rcvbuf", 1, 1, {isCount}},
    {"connect-retry", 1, 2, {isCount, isCount}},
    {"connect-retry-max", 1, 1, {isCount}},
    {"connect-timeout", 1, 1, {isCount}},
    {"server-poll-timeout", 1, 1, {isCount}},
    {"explicit-exit-notify", 0, 1, {isCount}},
    {"auth-nocache", 0, 0, {}},
    // Leaves the session; the helper still ends it with the program.
    {"daemon", 0, 0, {}},
    {"auth-retry", 1, 1, {KEYWORDS("none", "nointeract", "interact")}},
    // Without a file: the program names its credentials file after the
    // configuration on OpenVPN's command line, which wins.
    {"auth-user-pass", 0, 0, {}},
    {"http-proxy", 2, 2, {isHost, isPort}},
    {"socks-proxy", 2, 2, {isHost, isPort}},
    {"setenv", 2, 2, {KEYWORDS("FORWARD_COMPATIBLE"), KEYWORDS("0", "1")}},
    {"script-security", 1, 1, {KEYWORDS("0", "1", "2")}},
    {"up", 1, 1, {}, true},
    {"down", 1, 1, {}, true},
    {"ca", 1, 1, {}, true},
});

#undef KEYWORDS

// The inline blocks that OpenVPN takes as data.
constexpr std::array<std::string_view, 5> kDataBlocks = {"ca", "cert", "key", "tls-auth", "tls-crypt"};

// Directives that run a program, load code, read or write a file, change
// the folder or the root, open a control port or read more configuration:
// named as such when refused, and, in any case, on no list above.
constexpr auto kRootsRights = std::to_array<std::string_view>({
    "up",          "down",          "route-up",        "route-pre-down",   "ipchange",
    "tls-verify",  "auth-user-pass-verify", "client-connect", "client-disconnect", "client-crresponse",
    "learn-address", "iproute",     "dns-updown",      "tls-crypt-v2-verify", "plugin",
    "engine",      "providers",     "pkcs11-providers", "log",             "log-append",
    "writepid",    "status",        "replay-persist",  "ifconfig-pool-persist", "config",
    "tls-export-cert", "genkey",    "dev-node",        "cd",               "chroot",
    "script-security", "setenv",    "setenv-safe",     "ca",               "capath",
    "cert",        "key",           "pkcs12",          "dh",               "extra-certs",
    "crl-verify",  "tls-auth",      "tls-crypt",       "tls-crypt-v2",     "secret",
    "askpass",     "auth-user-pass", "http-proxy-user-pass", "http-proxy", "socks-proxy",
    "management",  "syslog",
});

// Directives of OpenVPN's that are not taken for other reasons (a server's,
// another system's, one that hands the run to another user ...): named when
// refused, as the ones above are.
constexpr auto kKnownNotTaken = std::to_array<std::string_view>({
    "user", "group", "nice", "mlock", "block-outside-dns", "ns-cert-type", "remote-cert-eku", "tls-remote",
    "route-method", "ip-win32", "register-dns", "dhcp-renew", "dhcp-release", "ifconfig", "ifconfig-noexec",
    "route-noexec", "up-restart", "up-delay", "down-pre", "lladdr", "mode", "server", "tls-server",
    "ignore-unknown-option", "tun-mtu-extra", "link-mtu", "mtu-test", "passtos", "inactive", "single-session",
    "auth-token", "x509-username-field", "verify-hash", "ecdh-curve", "disable-occ", "route-gateway",
    "route-ipv6-gateway", "dns", "windows-driver", "allow-pull-fqdn", "machine-readable-output",
    "suppress-timestamps", "persist-remote-ip", "persist-local-ip", "auth-user-pass-optional", "local", "port",
    "lport", "rport", "bind", "echo", "keying-material-exporter",
});

// The inline blocks that OpenVPN knows, whether taken here or not.
constexpr auto kKnownBlocks = std::to_array<std::string_view>({
    "ca", "cert", "key", "tls-auth", "tls-crypt", "tls-crypt-v2", "connection", "auth-user-pass", "dh", "pkcs12",
    "extra-certs", "secret", "crl-verify", "http-proxy-user-pass", "peer-fingerprint",
});

bool isRootsRights(std::string_view name)
{
    return std::find(kRootsRights.begin(), kRootsRights.end(), name) != kRootsRights.end() ||
           name.starts_with("management");
}

const Rule* ruleOf(std::string_view name)
{
    const auto rule = std::find_if(kRules.begin(), kRules.end(), [name](const Rule& r) { return r.name == name; });
    return rule == kRules.end() ? nullptr : &*rule;
}

// What a refusal may name of the word that begins a line: a directive or a
// block that OpenVPN knows. Any other word is not shown: the file may be
// one that its user cannot read (a root-only file given as the
// configuration), whose first word must not reach the user's log.
std::string nameToShow(std::string_view word)
{
    std::string_view bare = word;
    if (bare.starts_with("--"))
        bare.remove_prefix(2);
    if (bare.starts_with('<')) {
        bare.remove_prefix(bare.starts_with("</") ? 2 : 1);
        if (bare.ends_with('>'))
            bare.remove_suffix(1);
        const bool known = std::find(kKnownBlocks.begin(), kKnownBlocks.end(), bare) != kKnownBlocks.end();
        return known && word.size() <= 64 ? std::string(word) : std::string();
    }
    const bool known = ruleOf(bare) != nullptr || isRootsRights(bare) ||
                       std::find(kKnownNotTaken.begin(), kKnownNotTaken.end(), bare) != kKnownNotTaken.end();
    return known ? std::string(word) : std::string();
}

bool argumentsFit(const Rule& rule, const std::vector<std::string>& arguments, OwnFiles own)
{
    if (arguments.size() < rule.least || arguments.size() > rule.most)
        return false;
    if (rule.ownFile) {
        // The installation's own file, exactly as it names it.
        const std::string_view file = rule.name == "ca" ? own.ca : own.script;
        return !file.empty() && arguments[0] == file;
    }
    const std::size_t given = static_cast<std::size_t>(
        std::find(rule.shapes.begin(), rule.shapes.end(), nullptr) - rule.shapes.begin());
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (given == 0 || !rule.shapes[std::min(i, given - 1)](arguments[i]))
            return false;
    return true;
}

// A line of a data block: PEM armour and base64, hex, the comment lines of
// a static key file, PEM headers.
bool isDataLine(std::string_view line)
{
    return std::all_of(line.begin(), line.end(), [](char c) {
        return isAlnum(c) || std::string_view(" +/=-:,.#_").find(c) != std::string_view::npos;
    });
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::vector<std::string_view> wordsOf(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (isSpace(line[i])) {
            ++i;
            continue;
        }
        // A comment where a word would begin ends the line.
        if (line[i] == '#' || line[i] == ';')
            break;
        const std::size_t start = i;
        while (i < line.size() && !isSpace(line[i]))
            ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool hasQuoting(std::string_view word)
{
    return word.find_first_of("\"'\\") != std::string_view::npos;
}

// pull-filter's text in double quotes, as providers write it; taken when
// what is quoted needs no quotes.
std::optional<std::string_view> quotedPushedOptionStart(std::string_view word)
{
    if (word.size() < 3 || word.front() != '"' || word.back() != '"')
        return std::nullopt;
    const std::string_view inner = word.substr(1, word.size() - 2);
    return isPushedOptionStart(inner) ? std::optional(inner) : std::nullopt;
}

}  // namespace

std::variant<std::vector<Directive>, ConfigurationRefusal> readConfiguration(std::string_view text, OwnFiles own)
{
    std::vector<Directive> directives;
    Directive* openBlock = nullptr;
    std::size_t openedAt = 0;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        if (line.size() > kMaxLineBytes)
            return ConfigurationRefusal{Why::LongLine, {}, number};
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (std::any_of(line.begin(), line.end(), [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f; }))
            return ConfigurationRefusal{Why::Control, {}, number};

        if (openBlock != nullptr) {
            if (line == "</" + openBlock->name + ">") {
                openBlock = nullptr;
                continue;
            }
            if (!isDataLine(line))
                return ConfigurationRefusal{hasQuoting(line) ? Why::Quoted : Why::NotAllowed,
                                            "<" + openBlock->name + ">", number};
            openBlock->lines.emplace_back(line);
            continue;
        }

        const std::vector<std::string_view> words = wordsOf(line);
        if (words.empty())
            continue;
        const std::string_view name = words[0];
        if (name.starts_with('<')) {
            const std::string_view tag = name.substr(1, name.size() - (name.ends_with('>') ? 2 : 1));
            if (words.size() != 1 || !name.ends_with('>') ||
                std::find(kDataBlocks.begin(), kDataBlocks.end(), tag) == kDataBlocks.end())
                return ConfigurationRefusal{Why::NotAllowed, nameToShow(name), number};
            directives.push_back(Directive{.name = std::string(tag), .arguments = {}, .block = true, .lines = {}});
            openBlock = &directives.back();
            openedAt = number;
            continue;
        }

        Directive directive{.name = std::string(name), .arguments = {}, .block = false, .lines = {}};
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::string_view word = words[i];
            if (hasQuoting(word)) {
                const std::optional<std::string_view> inner =
                    name == "pull-filter" && i == 2 ? quotedPushedOptionStart(word) : std::nullopt;
                if (!inner)
                    return ConfigurationRefusal{Why::Quoted, nameToShow(name), number};
                word = *inner;
            }
            directive.arguments.emplace_back(word);
        }
        if (hasQuoting(name))
            return ConfigurationRefusal{Why::Quoted, {}, number};
        const Rule* rule = ruleOf(name);
        if (rule == nullptr || !argumentsFit(*rule, directive.arguments, own))
            return ConfigurationRefusal{isRootsRights(name) ? Why::RootsRights : Why::NotAllowed, nameToShow(name),
                                        number};
        directives.push_back(std::move(directive));
    }
    if (openBlock != nullptr)
        return ConfigurationRefusal{Why::Unclosed, "<" + openBlock->name + ">", openedAt};
    return directives;
}

std::string emittedConfiguration(const std::vector<Directive>& directives)
{
    std::string text;
    for (const Directive& directive : directives) {
        if (directive.block) {
            text += "<" + directive.name + ">\n";
            for (const std::string& line : directive.lines)
                text += line + "\n";
            text += "</" + directive.name + ">\n";
            continue;
        }
        text += directive.name;
        for (const std::string& argument : directive.arguments)
            text += " " + argument;
        text += "\n";
    }
    return text;
}

std::string refusalLine(const ConfigurationRefusal& refusal)
{
    const std::string where = " (line " + std::to_string(refusal.line) + ")";
    const std::string notRead = ", which Tunnelry does not let root's OpenVPN read";
    std::string line = "not running OpenVPN: its configuration holds ";
    switch (refusal.why) {
    case Why::RootsRights:
        return line + "\"" + refusal.what + "\", which OpenVPN would carry out with root's rights";
    case Why::NotAllowed:
        if (refusal.what.empty())
            return line + "a directive unknown to Tunnelry" + where + notRead;
        return line + "\"" + refusal.what + "\"" + where + ", which is not one that Tunnelry lets root's OpenVPN read";
    case Why::Quoted:
        return line + "quotes or a backslash" + where + notRead;
    case Why::LongLine:
        return line + "a line longer than " + std::to_string(kMaxLineBytes) + " bytes" + where + notRead;
    case Why::Control:
        return line + "a control character" + where + notRead;
    case Why::Unclosed:
        return line + "\"" + refusal.what + "\"" + where + " without its closing tag" + notRead;
    }
    return line;
}

}  // namespace tunnelry::helper
