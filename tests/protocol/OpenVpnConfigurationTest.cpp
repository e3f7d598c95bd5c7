// The directives of the user's configuration that root's OpenVPN is never given.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "protocol/OpenVpnConfiguration.h"

namespace tunnelry::test {
namespace {

struct DirectiveCase {
    const char* name;
    std::string text;
    std::optional<std::string> refused;  // the directive named, none when the text may run
};

void PrintTo(const DirectiveCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr const char* kOwnScript = "/usr/libexec/tunnelry/tunnelry-dns";

class RootOnlyDirectives : public testing::TestWithParam<DirectiveCase> {};

TEST_P(RootOnlyDirectives, AreFoundHoweverTheyAreWritten)
{
    EXPECT_EQ(helper::rootOnlyDirective(GetParam().text, kOwnScript), GetParam().refused);
}

const std::string kShipped =
    "client\ndev tun\nnobind\npersist-key\npersist-tun\nauth-retry none\nauth-nocache\n"
    "ca /usr/share/tunnelry/provider-ca.pem\nremote-cert-tls server\ntls-version-min 1.2\nverb 3\n"
    "script-security 2\nup /usr/libexec/tunnelry/tunnelry-dns\ndown /usr/libexec/tunnelry/tunnelry-dns\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, RootOnlyDirectives,
    testing::Values(DirectiveCase{"Shipped", kShipped, std::nullopt},
                    DirectiveCase{"CommentedOut", kShipped + "# up /tmp/x\n;  log /etc/shadow\n", std::nullopt},
                    DirectiveCase{"ScriptSecurityOne", "script-security 1\n", std::nullopt},
                    DirectiveCase{"LinesOfInlineBlocksToo", "<ca>\nMIIBup\nlog\n</ca>\n", "log"},
                    DirectiveCase{"ProxyWithoutFile", "http-proxy proxy.example 8080 auto\n", std::nullopt},
                    DirectiveCase{"AuthUserPassPrompt", "auth-user-pass\n", std::nullopt},
                    DirectiveCase{"RestOfALongLine", "verb 3" + std::string(300, ' ') + "log /etc/shadow\n", "log"},
                    DirectiveCase{"LongComment", "# " + std::string(300, 'x') + "\nverb 3\n", std::nullopt},
                    DirectiveCase{"ForwardCompatible", "setenv FORWARD_COMPATIBLE 1\n", std::nullopt},
                    DirectiveCase{"UpScript", kShipped + "up /tmp/x.sh\n", "up"},
                    DirectiveCase{"OwnScriptWithWordsOfTheText",
                                  "up \"/usr/libexec/tunnelry/tunnelry-dns /tmp/x\"\n", "up"},
                    DirectiveCase{"OwnScriptWithAnEnvironment", kShipped + "setenv LD_PRELOAD /tmp/x.so\n", "setenv"},
                    DirectiveCase{"ScriptSecurityThree", "script-security 3\n", "script-security"},
                    DirectiveCase{"Up", "up /tmp/x.sh\n", "up"},
                    DirectiveCase{"DoubleDashIndentedCrlf", "\t  --down /tmp/x.sh\r\n", "down"},
                    DirectiveCase{"Quoted", "\"route-up\" /tmp/x.sh\n", "route-up"},
                    DirectiveCase{"Escaped", "ip\\change /tmp/x.sh\n", "ipchange"},
                    DirectiveCase{"ByteOrderMark", "\xEF\xBB\xBFiproute /tmp/ip\n", "iproute"},
                    DirectiveCase{"SetenvOpt", "setenv opt plugin /tmp/x.so\n", "plugin"},
                    DirectiveCase{"Providers", "providers legacy /tmp/evil\n", "providers"},
                    DirectiveCase{"Management", "management 127.0.0.1 7505\n", "management"},
                    DirectiveCase{"ManagementClientUser", "management-client-user nobody\n", "management-client-user"},
                    DirectiveCase{"Log", "log /etc/cron.d/x\necho * * * * * root /tmp/x\n", "log"},
                    DirectiveCase{"Writepid", "writepid /etc/ld.so.preload\n", "writepid"},
                    DirectiveCase{"Status", "status /etc/x 1\n", "status"},
                    DirectiveCase{"NestedConfig", "config /home/u/other.conf\n", "config"},
                    DirectiveCase{"DevNode", "dev-node /dev/sda\n", "dev-node"},
                    DirectiveCase{"ProxyCredentialsFromRootsFile", "http-proxy evil.example 8080 /etc/shadow\n",
                                  "http-proxy"},
                    DirectiveCase{"SocksCredentialsFromRootsFile", "socks-proxy evil.example 1080 /etc/shadow\n",
                                  "socks-proxy"}),
    [](const testing::TestParamInfo<DirectiveCase>& info) { return info.param.name; });

TEST(ShippedConfiguration, IsRunWithTheBuildsOwnScript)
{
    const std::string helper = TUNNELRY_REAL_HELPER_PATH;
    const std::string ownScript = helper.substr(0, helper.rfind('/')) + "/tunnelry-dns";
    std::ifstream file(TUNNELRY_BUILT_CLIENT_CONFIG, std::ios::binary);
    const std::string shipped{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(helper::configurationRefusal(shipped, ownScript), std::nullopt);
    EXPECT_NE(helper::configurationRefusal(shipped, "/elsewhere/tunnelry-dns"), std::nullopt);
}

}  // namespace
}  // namespace tunnelry::test
