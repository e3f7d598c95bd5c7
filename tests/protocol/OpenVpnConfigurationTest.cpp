// The reader of the user's configuration: what it accepts, what root's
// OpenVPN is then given, and what it refuses, however it is written.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "TestCore.h"
#include "protocol/OpenVpnConfiguration.h"

namespace tunnelry::helper {

// Defined in the type's own namespace because GoogleTest finds PrintTo by argument-dependent
// lookup. A failed comparison of two refusals then shows the sentence that refusalLine builds.
void PrintTo(const ConfigurationRefusal& r, std::ostream* out)
{
    *out << refusalLine(r);
}

}  // namespace tunnelry::helper

namespace tunnelry::test {
namespace {

using helper::ConfigurationRefusal;
using Why = ConfigurationRefusal::Why;

// Must stay equal to the up and down paths written out in kShipped, since the reader takes a
// script only when it is the one it was given as its own.
constexpr const char* kOwnScript = "/usr/libexec/tunnelry/tunnelry-dns";
// The same holds for the ca line of kShipped. Another path, as in the AnotherCaFile case, is
// refused as needing root's rights.
constexpr const char* kOwnCa = "/usr/share/tunnelry/provider-ca.pem";
// Handed to each read in the table tests, so every expected outcome there depends on these two
// paths.
constexpr helper::OwnFiles kOwn{.script = kOwnScript, .ca = kOwnCa};

// One row of the tables below. The alternative held by outcome decides which half of the
// parameterized test runs.
struct ReadCase {
    const char* name;
    // A std::string rather than a C string, because the ZeroByte case carries a zero byte in the
    // middle and would otherwise end there.
    std::string text;
    // The text root's OpenVPN reads, or why there is none.
    std::variant<std::string, ConfigurationRefusal> outcome;
};

// Without this, GoogleTest would fall back to dumping the bytes of the row as the test's
// parameter.
void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

// Builds an expected refusal. The line counts from 1, and an empty text stands for a refusal that
// must not, or cannot, name a directive, as with an unknown word or an overlong line.
ConfigurationRefusal refused(Why why, std::string what, std::size_t line)
{
    return {why, std::move(what), line};
}

// The line defaults to 1 because nearly all such rows hold a single line. UpScriptOfTheUser passes
// 15, since its line follows the 14 lines of kShipped.
ConfigurationRefusal rootsRights(std::string what, std::size_t line = 1)
{
    return refused(Why::RootsRights, std::move(what), line);
}

ConfigurationRefusal notAllowed(std::string what, std::size_t line = 1)
{
    return refused(Why::NotAllowed, std::move(what), line);
}

// Already in the form that the re-emission writes, with single spaces, no comments and a line feed
// at each end, so the Shipped row can expect its input back unchanged. An edit that adds or
// removes a line also moves the 15 expected by UpScriptOfTheUser.
const std::string kShipped =
    "client\ndev tun\nnobind\npersist-key\npersist-tun\nauth-retry none\nauth-nocache\n"
    "ca /usr/share/tunnelry/provider-ca.pem\nremote-cert-tls server\ntls-version-min 1.2\nverb 3\n"
    "script-security 2\nup /usr/libexec/tunnelry/tunnelry-dns\ndown /usr/libexec/tunnelry/tunnelry-dns\n";

// Ends with a line feed so that a closing tag can be appended directly and still begin a line of
// its own.
const std::string kPem = "-----BEGIN CERTIFICATE-----\nMIIBfzCCASWgAwIBAgIUV+/x=\n-----END CERTIFICATE-----\n";
// Its first lines begin with "#", which outside a block would be dropped as comments.
// InlineBlocksAsData expects them back, which shows that the contents of a block are kept as they
// are.
const std::string kStaticKey = "#\n# 2048 bit OpenVPN static key\n#\n-----BEGIN OpenVPN Static key V1-----\n"
                               "e685bdaf659a25a200e2b9ce63ae2bbe\n-----END OpenVPN Static key V1-----\n";
// Parentheses are needed here: braces would select the initializer-list constructor instead of
// making 300 copies. 300 bytes is over the limit of 254 that the refusal message states.
const std::string kLong(300, 'A');

// Holds no state, as each row is read afresh. The Accepted and Refused instantiations below supply
// the rows.
class ConfigurationReader : public testing::TestWithParam<ReadCase> {};

// For a refusal, the whole expected value is compared and the test ends. For an accepted text, the
// directives are written out again, compared byte for byte, and then read a second time to show
// that the canonical form is stable.
TEST_P(ConfigurationReader, AcceptsOnlyListedDirectivesAndReEmitsThemCanonically)
{
    const ReadCase& c = GetParam();
    const auto read = helper::readConfiguration(c.text, kOwn);
    if (const auto* refusal = std::get_if<ConfigurationRefusal>(&c.outcome)) {
        // An assertion rather than an expectation, since std::get below would throw on the wrong
        // alternative. The message is evaluated only on failure, when the directives are what was
        // returned, and shows what root's OpenVPN would have been given.
        ASSERT_TRUE(std::holds_alternative<ConfigurationRefusal>(read))
            << helper::emittedConfiguration(std::get<std::vector<helper::Directive>>(read));
        // Compares against the particular refusal, so a text turned away for a different reason
        // than the row names does not pass.
        EXPECT_EQ(std::get<ConfigurationRefusal>(read), *refusal);
        // The outcome holds no string in this branch, so going on to the comparison of the emitted
        // text would throw.
        return;
    }
    ASSERT_TRUE(std::holds_alternative<std::vector<helper::Directive>>(read))
        << helper::refusalLine(std::get<ConfigurationRefusal>(read));
    const auto& directives = std::get<std::vector<helper::Directive>>(read);
    const std::string emitted = helper::emittedConfiguration(directives);
    // Exact text, so order, spacing and line ends count: a tab and three spaces after a word must
    // have become what the row spells out.
    EXPECT_EQ(emitted, std::get<std::string>(c.outcome));
    // What root's OpenVPN reads is itself accepted, as the same directives.
    const auto again = helper::readConfiguration(emitted, kOwn);
    ASSERT_TRUE(std::holds_alternative<std::vector<helper::Directive>>(again));
    // Equal directives mean that nothing was lost or changed in writing. The text "verb
    // 3\nnobind\n", for example, must give back the same directives that came from the commented
    // original.
    EXPECT_EQ(std::get<std::vector<helper::Directive>>(again), directives);
}

// A provider's directives, each in the form that the re-emission writes too.
const std::string kProviderDirectives =
    "remote vpn.example.com 443 tcp\nremote-random\nresolv-retry infinite\ncipher AES-256-GCM\n"
    "data-ciphers AES-256-GCM:CHACHA20-POLY1305\ndata-ciphers-fallback AES-256-CBC\nauth SHA512\n"
    "tls-cipher TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384:!aNULL\nkeepalive 10 60\nmute 20\n"
    "reneg-sec 0\ncompress lz4-v2\ncomp-lzo no\nredirect-gateway def1 bypass-dhcp\n"
    "route 10.0.0.0 255.0.0.0 vpn_gateway 5\nroute-ipv6 2001:db8::/32\nblock-ipv6\nmssfix 1450\n"
    "tun-mtu 1500\nsndbuf 0\nrcvbuf 393216\nconnect-retry 2 30\nconnect-retry-max 3\n"
    "server-poll-timeout 10\nexplicit-exit-notify 2\nverify-x509-name vpn.example.com name\n"
    "topology subnet\nping 10\nping-restart 60\n";

// Each row gives a name, the input and the exact text expected back. Most inputs are already
// canonical and return unchanged; the others show what is normalized. In the white space row the
// byte order mark, both comment styles, the blank line and the carriage return vanish, and "verb\t
// 3   # or 4" becomes "verb 3". Quotes around a pull-filter text are dropped when it holds no
// space; the Refused table has the counterpart with a space. The names become part of the test
// names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ConfigurationReader,
    testing::Values(
        ReadCase{"Shipped", kShipped, kShipped},
        ReadCase{"CommentsBlankLinesAndWhiteSpaceAreDropped",
                 "\xEF\xBB\xBF# up /tmp/x\n;  log /etc/shadow\n\n  \tverb\t 3   # or 4\r\nnobind ;x\n",
                 "verb 3\nnobind\n"},
        ReadCase{"ScriptSecurityOne", "script-security 1\n", "script-security 1\n"},
        ReadCase{"LastLineWithoutLineFeed", "client\ndev tun", "client\ndev tun\n"},
        ReadCase{"ProxyWithoutFile", "http-proxy proxy.example 8080\n", "http-proxy proxy.example 8080\n"},
        ReadCase{"AuthUserPassPrompt", "auth-user-pass\n", "auth-user-pass\n"},
        ReadCase{"Daemon", "daemon\n", "daemon\n"},
        ReadCase{"ForwardCompatible", "setenv FORWARD_COMPATIBLE 1\n", "setenv FORWARD_COMPATIBLE 1\n"},
        ReadCase{"InlineBlocksAsData",
                 "<ca>\r\n" + kPem + "</ca>\n<tls-auth>\n" + kStaticKey + "</tls-auth>\nkey-direction 1\n",
                 "<ca>\n" + kPem + "</ca>\n<tls-auth>\n" + kStaticKey + "</tls-auth>\nkey-direction 1\n"},
        // Words of a directive inside a block are data to OpenVPN too.
        ReadCase{"WordsInsideABlockStayData", "<ca>\nMIIBup\nlog\n</ca>\n", "<ca>\nMIIBup\nlog\n</ca>\n"},
        ReadCase{"QuotedPullFilterText", "pull-filter ignore \"route-ipv6\"\n", "pull-filter ignore route-ipv6\n"},
        ReadCase{"ProviderDirectives", kProviderDirectives, kProviderDirectives}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Each row pins the reason, the name shown and the line. An unclosed block is reported at its
// opening tag, but a bad line inside a block at that line, both 2 in their rows. The length limit
// counts white space and comments: LongLine is 6 + 300 + 15 = 321 bytes, and its hidden "log" must
// not be reached as a directive. ZeroByte passes its length of 14 explicitly, because construction
// from the literal alone would stop after "verb 3" and give an acceptable text. Unknown words are
// expected with an empty name, so that the contents of a file are not echoed.
INSTANTIATE_TEST_SUITE_P(
    Refused, ConfigurationReader,
    testing::Values(
        ReadCase{"UpScriptOfTheUser", kShipped + "up /tmp/x.sh\n", rootsRights("up", 15)},
        ReadCase{"OwnScriptWithWordsOfTheText", "up \"/usr/libexec/tunnelry/tunnelry-dns /tmp/x\"\n",
                 refused(Why::Quoted, "up", 1)},
        ReadCase{"OwnScriptWithAnEnvironment", "setenv LD_PRELOAD /tmp/x.so\n", rootsRights("setenv")},
        ReadCase{"SetenvOpt", "setenv opt plugin /tmp/x.so\n", rootsRights("setenv")},
        ReadCase{"ScriptSecurityThree", "script-security 3\n", rootsRights("script-security")},
        ReadCase{"DoubleDash", "\t  --down /tmp/x.sh\r\n", notAllowed("--down")},
        ReadCase{"QuotedName", "\"route-up\"/tmp/x.sh\n", refused(Why::Quoted, "", 1)},
        ReadCase{"SingleQuotedArgument", "verb '3'\n", refused(Why::Quoted, "verb", 1)},
        ReadCase{"EscapedName", "ip\\change /tmp/x.sh\n", refused(Why::Quoted, "", 1)},
        ReadCase{"AfterAByteOrderMark", "\xEF\xBB\xBFiproute /tmp/ip\n", rootsRights("iproute")},
        ReadCase{"Plugin", "plugin /tmp/x.so\n", rootsRights("plugin")},
        ReadCase{"Providers", "providers legacy /tmp/evil\n", rootsRights("providers")},
        ReadCase{"Management", "management 127.0.0.1 7505\n", rootsRights("management")},
        ReadCase{"ManagementClientUser", "management-client-user nobody\n", rootsRights("management-client-user")},
        ReadCase{"Log", "log /etc/cron.d/x\n", rootsRights("log")},
        ReadCase{"Writepid", "writepid /etc/ld.so.preload\n", rootsRights("writepid")},
        ReadCase{"Status", "status /etc/x 1\n", rootsRights("status")},
        ReadCase{"NestedConfig", "config /home/u/other.conf\n", rootsRights("config")},
        ReadCase{"Chroot", "chroot /home/u/root\n", rootsRights("chroot")},
        ReadCase{"Cd", "cd /home/u\n", rootsRights("cd")},
        ReadCase{"DaemonWithAName", "daemon x\n", notAllowed("daemon")},
        ReadCase{"DevNode", "dev-node /dev/sda\n", rootsRights("dev-node")},
        ReadCase{"AnotherCaFile", "ca /etc/shadow\n", rootsRights("ca")},
        ReadCase{"CertFile", "cert /etc/ssl/private/x.pem\n", rootsRights("cert")},
        ReadCase{"KeyFile", "key /etc/ssl/private/x.key\n", rootsRights("key")},
        ReadCase{"TlsAuthFile", "tls-auth /root/ta.key 1\n", rootsRights("tls-auth")},
        ReadCase{"TlsCryptFile", "tls-crypt /root/tc.key\n", rootsRights("tls-crypt")},
        ReadCase{"Pkcs12File", "pkcs12 /root/x.p12\n", rootsRights("pkcs12")},
        ReadCase{"CrlFile", "crl-verify /root/crl.pem\n", rootsRights("crl-verify")},
        ReadCase{"SecretFile", "secret /root/static.key\n", rootsRights("secret")},
        ReadCase{"AskpassFile", "askpass /etc/shadow\n", rootsRights("askpass")},
        ReadCase{"CredentialsFile", "auth-user-pass /etc/shadow\n", rootsRights("auth-user-pass")},
        ReadCase{"ProxyCredentialsFromRootsFile", "http-proxy evil.example 8080 /etc/shadow\n",
                 rootsRights("http-proxy")},
        ReadCase{"SocksCredentialsFromRootsFile", "socks-proxy evil.example 1080 /etc/shadow\n",
                 rootsRights("socks-proxy")},
        ReadCase{"UnknownDirective", "frobnicate 1\n", notAllowed("")},
        // A root-only file given as the configuration: its first word is no
        // directive, and the refusal must not show it.
        ReadCase{"FirstLineOfAFileOfRoots", "root:$6$salt$hash:19000:0:99999:7:::\n", notAllowed("")},
        ReadCase{"UnknownBlock", "<secret-of-root>\nx\n</secret-of-root>\n", notAllowed("")},
        ReadCase{"DropsRightsToAnotherUser", "user nobody\n", notAllowed("user")},
        ReadCase{"VerbosityOutOfRange", "verb 12\n", notAllowed("verb")},
        ReadCase{"PortOutOfRange", "remote vpn.example.com 70000\n", notAllowed("remote")},
        ReadCase{"HostBeginningWithADash", "remote -x\n", notAllowed("remote")},
        ReadCase{"TapDevice", "dev tap\n", notAllowed("dev")},
        ReadCase{"ExtraArgument", "nobind now\n", notAllowed("nobind")},
        ReadCase{"PullFilterTextWithASpace", "pull-filter ignore \"dhcp-option DNS\"\n",
                 refused(Why::Quoted, "pull-filter", 1)},
        ReadCase{"ConnectionBlock", "<connection>\nremote a.example 1194\n</connection>\n", notAllowed("<connection>")},
        ReadCase{"CredentialsBlock", "<auth-user-pass>\nu\np\n</auth-user-pass>\n", notAllowed("<auth-user-pass>")},
        ReadCase{"TagWithWords", "<ca> x\n", notAllowed("<ca>")},
        ReadCase{"StrayClosingTag", "</ca>\n", notAllowed("</ca>")},
        ReadCase{"UnclosedBlock", "verb 3\n<key>\nAAAA\n", refused(Why::Unclosed, "<key>", 2)},
        ReadCase{"ClosingTagWithMore", "<ca>\n</ca> log /x\n", notAllowed("<ca>", 2)},
        ReadCase{"QuotesInABlock", "<cert>\n\"x\"\n</cert>\n", refused(Why::Quoted, "<cert>", 2)},
        ReadCase{"LongLine", "verb 3" + std::string(300, ' ') + "log /etc/shadow\n", refused(Why::LongLine, "", 1)},
        ReadCase{"LongComment", "# " + kLong + "\nverb 3\n", refused(Why::LongLine, "", 1)},
        ReadCase{"LongLineInCa", "<ca>\n" + kLong + "\n</ca>\n", refused(Why::LongLine, "", 2)},
        ReadCase{"LongLineInCert", "<cert>\n" + kLong + "\n</cert>\n", refused(Why::LongLine, "", 2)},
        ReadCase{"LongLineInKey", "<key>\n" + kLong + "\n</key>\n", refused(Why::LongLine, "", 2)},
        ReadCase{"LongLineInTlsAuth", "<tls-auth>\n" + kLong + "\n</tls-auth>\n", refused(Why::LongLine, "", 2)},
        ReadCase{"LongLineInTlsCrypt", "<tls-crypt>\n" + kLong + "\n</tls-crypt>\n", refused(Why::LongLine, "", 2)},
        ReadCase{"ZeroByte", std::string("verb 3\0log /x\n", 14), refused(Why::Control, "", 1)},
        ReadCase{"CarriageReturnInsideALine", "verb 3\rlog /x\n", refused(Why::Control, "", 1)}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Checks both sides of the limit, with lines that differ by a single byte.
TEST(ConfigurationReader, TakesLinesUpToTheLongestOpenVpnReadsWhole)
{
    // The prefix "verb 3 #" is 8 bytes long, hence the subtraction. The filler is a comment, so
    // length is the only thing that can get the line refused.
    const std::string longest = "verb 3 #" + std::string(helper::kMaxLineBytes - 8, 'x');
    // Guards the arithmetic above: if the prefix is edited without its 8, the test stops here
    // instead of probing the wrong length.
    ASSERT_EQ(longest.size(), helper::kMaxLineBytes);
    // The line feed is added after the size check because it does not count towards the limit.
    EXPECT_TRUE(std::holds_alternative<std::vector<helper::Directive>>(helper::readConfiguration(longest + "\n", kOwn)));
    EXPECT_TRUE(std::holds_alternative<ConfigurationRefusal>(helper::readConfiguration(longest + "x\n", kOwn)));
}

// Fixes the exact wording for each kind of refusal, including which ones give the line.
TEST(ConfigurationReader, RefusalsAreOneLineNamingTheDirective)
{
    EXPECT_EQ(helper::refusalLine(rootsRights("log")),
              "not running OpenVPN: its configuration holds \"log\", which OpenVPN would carry out with root's rights");
    // Here the line follows the name in parentheses.
    EXPECT_EQ(helper::refusalLine(notAllowed("verb", 4)),
              "not running OpenVPN: its configuration holds \"verb\" (line 4), which is not one that Tunnelry "
              "lets root's OpenVPN read");
    // With an empty name the sentence says "a directive unknown to Tunnelry" instead of printing
    // empty quotes.
    EXPECT_EQ(helper::refusalLine(notAllowed("", 1)),
              "not running OpenVPN: its configuration holds a directive unknown to Tunnelry (line 1), which Tunnelry "
              "does not let root's OpenVPN read");
    // The name is empty here too, yet the reason selects a wording of its own. The 254 is spelled
    // out, so a change of the limit in the message has to be made here as well.
    EXPECT_EQ(helper::refusalLine(refused(Why::LongLine, "", 2)),
              "not running OpenVPN: its configuration holds a line longer than 254 bytes (line 2), which Tunnelry "
              "does not let root's OpenVPN read");
}

// Ties the configuration files of the build and of the installation to the paths they are run
// with, which the table tests cannot do with their fixed text.
TEST(ShippedConfiguration, IsRunWithTheBuildsOwnScriptAndCa)
{
    const std::string helper = TUNNELRY_REAL_HELPER_PATH;
    // The script is expected beside the helper: everything from the last slash on is replaced, so
    // "/b/tunnelry-helper" would give "/b/tunnelry-dns".
    const std::string ownScript = helper.substr(0, helper.rfind('/')) + "/tunnelry-dns";
    const std::string ownCa = std::string(TUNNELRY_BUILD_RESOURCES) + "/provider-ca.pem";
    const std::string shipped = readFile(TUNNELRY_BUILT_CLIENT_CONFIG);
    // Stops at once on an empty text, with which the checks below would say nothing about the
    // shipped file.
    ASSERT_FALSE(shipped.empty());
    EXPECT_TRUE(std::holds_alternative<std::vector<helper::Directive>>(
        helper::readConfiguration(shipped, {.script = ownScript, .ca = ownCa})));
    // Only the script differs from the accepted call above, so the refusal can come only from the
    // script path in the text.
    EXPECT_TRUE(std::holds_alternative<ConfigurationRefusal>(
        helper::readConfiguration(shipped, {.script = "/elsewhere/tunnelry-dns", .ca = ownCa})));
    // The same with only the certificate path changed, which shows that each of the two is
    // compared by itself.
    EXPECT_TRUE(std::holds_alternative<ConfigurationRefusal>(
        helper::readConfiguration(shipped, {.script = ownScript, .ca = "/elsewhere/provider-ca.pem"})));
    // The installed text, with the installation's names.
    EXPECT_TRUE(std::holds_alternative<std::vector<helper::Directive>>(helper::readConfiguration(
        readFile(TUNNELRY_INSTALLED_CLIENT_CONFIG),
        {.script = TUNNELRY_INSTALLED_DNS_SCRIPT, .ca = TUNNELRY_INSTALLED_CA})));
}

}  // namespace
}  // namespace tunnelry::test
