// Activation links on the real window, delivered as the platform delivers
// them, against the test provider over real HTTPS.
#include "AccountFixture.h"

#include <gtest/gtest.h>

namespace tunnelry::test {
namespace {

// Each test delivers a link through the platform's event manager and then reads the outcome from
// the provider's requests, the window's fields, the stores and the log. Nothing waits in between,
// so the handling, its HTTPS request included, has to be over when deliverOpenUrl returns. A link
// splits at its first "&": the part before it is the code, sent as otp with its escapes decoded,
// and the part after it gets kSuffix appended to make the server name.
constexpr const char* kSuffix = ".vpn.example.test";

class ActivationLink : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // Tests compare the whole log and the complete list of requests, so the set-up must
        // neither log a line nor send a request.
        app().applicationWillFinishLaunching();
        provider.setReply(TestProvider::kAccountPath, "alice\ns3cret\n");
    }

    // A failed ASSERT_TRUE leaves only this helper; the test that called it goes on with its own
    // checks.
    void open(const std::string& link) { ASSERT_TRUE(t.platform.eventManager->deliverOpenUrl(link)); }

    void expectNoLogLineHolds(const std::string& code)
    {
        // An empty string is found in every line, so the check below would fail for a link without
        // a code.
        if (code.empty())
            return;
        for (const std::string& line : t.platform.log.lines())
            EXPECT_EQ(line.find(code), std::string::npos) << line;
    }
};

TEST_F(ActivationLink, GoodLinkFillsTheAccountAndServerAndStoresThePickedServer)
{
    open("tnyvpn://LINKCODE1&de");

    EXPECT_EQ(accountTargets(), std::vector<std::string>{"//vpn/openVpnConfig.php?otp=LINKCODE1"});
    EXPECT_EQ(app().selectedServer(), "de.vpn.example.test");
    EXPECT_EQ(t.platform.log.lines(), std::vector<std::string>{"Server: de.vpn.example.test"});
    EXPECT_EQ(app().statusLabel()->stringValue(), "Ready");
    EXPECT_EQ(app().usernameUi()->stringValue(), "alice");
    EXPECT_EQ(app().passwordUi()->stringValue(), "s3cret");
    EXPECT_EQ(app().serverUi()->stringValue(), "de.vpn.example.test");
    EXPECT_FALSE(app().quickConfigureUi()->isHidden()) << "the view is not changed";

    EXPECT_EQ(t.platform.settings->read("username"), "alice");
    EXPECT_EQ(t.platform.settings->read("server"), "picked.vpn.example.test") << "serverSelect, not the link's";
    EXPECT_FALSE(t.platform.settings->read("hasconnected"));
    EXPECT_EQ(readSecretNow(*t.platform.secrets).value, "s3cret");
}

struct LinkCase {
    const char* name;
    std::string link;
    std::string code;  // as it must never appear in a log line
    // The text expected after "otp=": for the code "CODE%35" it is "CODE5".
    std::string otpTarget;
    std::string selectedServer;
};

template <class Case>
    requires requires(const Case& c) { c.name; }
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages.
// The constraint makes it a better match than GoogleTest's own unconstrained template; without it
// the call would be ambiguous.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class ActivationLinkCases : public ActivationLink, public testing::WithParamInterface<LinkCase> {};

TEST_P(ActivationLinkCases, RequestsTheCodeAndSelectsTheServer)
{
    open(GetParam().link);
    EXPECT_EQ(accountTargets(), std::vector<std::string>{"//vpn/openVpnConfig.php?otp=" + GetParam().otpTarget});
    EXPECT_EQ(app().selectedServer(), GetParam().selectedServer);
    EXPECT_EQ(t.platform.log.lines(), std::vector<std::string>{"Server: " + GetParam().selectedServer});
    expectNoLogLineHolds(GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ActivationLinkCases,
    testing::Values(
        LinkCase{"SecondAmpersandStaysInTheServer", "tnyvpn://CODE2&us&x", "CODE2", "CODE2", "us&x.vpn.example.test"},
        LinkCase{"EmptyServerGivesTheSuffixAlone", "tnyvpn://CODE3&", "CODE3", "CODE3", kSuffix},
        LinkCase{"EmptyCode", "tnyvpn://&fr", "", "", "fr.vpn.example.test"},
        LinkCase{"SchemeInsideTheBodyIsRemoved", "tnyvpn://CO%44Etnyvpn://4&fr", "CO%44E4", "CODE4",
                 "fr.vpn.example.test"},
        LinkCase{"EscapeDecodedInTheCodeNotInTheServer", "tnyvpn://CODE%35&u%41s", "CODE%35", "CODE5",
                 "u%41s.vpn.example.test"},
        LinkCase{"OtherLetterCaseStaysInFrontOfTheCode", "TNYVPN://CODE6&us", "CODE6", "TNYVPN://CODE6",
                 "us.vpn.example.test"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST_F(ActivationLink, FailedRequestOrEmptyReplyStillStoresTheFieldsAsTheyStand)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::size_t alerts;
    };
    const Case cases[] = {
        {"EmptyReply", [this] { provider.setReply(TestProvider::kAccountPath, ""); }, 1},
        {"RefusedConnection", [this] { provider.refuseConnections(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.platform.alert.shown.clear();
        t.platform.settings->remove("username");
        t.platform.settings->remove("server");
        c.prepare();
        open("tnyvpn://CODE7&de");
        EXPECT_EQ(t.platform.alert.shown.size(), c.alerts);
        EXPECT_EQ(app().usernameUi()->stringValue(), "old user");
        EXPECT_EQ(app().serverUi()->stringValue(), "typed.vpn.example.test");
        EXPECT_EQ(app().statusLabel()->stringValue(), "Ready");
        EXPECT_EQ(t.platform.settings->read("username"), "old user");
        EXPECT_EQ(t.platform.settings->read("server"), "picked.vpn.example.test");
        EXPECT_EQ(readSecretNow(*t.platform.secrets).value, "old password");
        expectNoLogLineHolds("CODE7");
    }
}

TEST_F(ActivationLink, LinkThatCannotBeTakenApartIsIgnoredWithoutNamingTheCode)
{
    // The first link has no "&", the second has a space in its code, and "%G0" in the third is not
    // a valid escape.
    for (const std::string link : {"tnyvpn://CODE8NOSERVER", "tnyvpn://CODE 9&us", "tnyvpn://CODE%G0&us"}) {
        SCOPED_TRACE(link);
        t.platform.log.clear();
        open(link);
        EXPECT_TRUE(provider.requests().empty());
        EXPECT_EQ(app().selectedServer(), std::nullopt);
        // This is the fixture's value, so the link was dropped before the status was touched.
        EXPECT_EQ(app().statusLabel()->stringValue(), "Connected");
        EXPECT_FALSE(t.platform.settings->read("username"));
        ASSERT_EQ(t.platform.log.lines().size(), 1u);
        EXPECT_TRUE(t.platform.log.contains("Activation link ignored"));
        // All three codes start with "CODE", so a log line that quotes just a part of one from its
        // start is caught too.
        expectNoLogLineHolds("CODE");
    }
}

}  // namespace
}  // namespace tunnelry::test
