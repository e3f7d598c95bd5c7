// The account by one-time code on the real window, against the test
// provider over real HTTPS.
#include "AccountFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace tunnelry::test {
namespace {

// Puts a one-time code into the real window, runs the action and checks the fields, the settings,
// the secret store, the log, the alerts and the requests the test provider saw. A test first sets
// the provider's reply or makes the provider unusable, then calls submit and looks at the results
// with no wait between, so the action must be complete when it returns. The failing cases end in
// expectNothingChanged, which compares with the values the window held before. The alert text is
// compared whole and must match the program's letter for letter.
constexpr const char* kAlertText = "Error retreiving account information";

class QuickConfigure : public AccountFixture {
protected:

    // The action takes the code from the field, so the field has to be set first.
    void submit(const std::string& code)
    {
        app().quickConfigureUi()->setStringValue(code);
        app().quickConfigure(nullptr);
    }

    // Reads the file itself and not the settings object, so it shows what has reached the disk.
    std::string settingsFileText() const
    {
        return readFile(t.platform.settingsFile);
    }

    // Holds only as long as no earlier submit of the same test has succeeded, since a success
    // replaces the old user and password. The settings must lack the keys altogether; a key stored
    // with an empty value would fail here.
    void expectNothingChanged()
    {
        EXPECT_EQ(app().statusLabel()->stringValue(), "Ready");
        EXPECT_EQ(app().usernameUi()->stringValue(), "old user");
        EXPECT_EQ(app().passwordUi()->stringValue(), "old password");
        EXPECT_FALSE(app().quickConfigureUi()->isHidden()) << "the view stays the one-time-code view";
        EXPECT_FALSE(t.platform.settings->read("username"));
        EXPECT_FALSE(t.platform.settings->read("server"));
        EXPECT_EQ(readSecretNow(*t.platform.secrets).status, platform::SecretStatus::NotFound);
    }
};

TEST_F(QuickConfigure, GoodReplyFillsTheAccountShowsTheFullViewAndStoresIt)
{
    // The first line becomes the user name and the second the password. The third reaches no
    // field, but accountText keeps the whole body.
    provider.setReply(TestProvider::kAccountPath, "alice\ns3cret\nignored\n");
    submit("code123");

    EXPECT_EQ(app().statusLabel()->stringValue(), "Ready");
    EXPECT_EQ(app().usernameUi()->stringValue(), "alice");
    EXPECT_EQ(app().passwordUi()->stringValue(), "s3cret");
    EXPECT_EQ(app().accountText(), "alice\ns3cret\nignored\n");
    EXPECT_TRUE(app().quickConfigureUi()->isHidden());
    EXPECT_FALSE(app().usernameUi()->isHidden());
    EXPECT_EQ(t.platform.alert.shown.size(), 0u);

    EXPECT_EQ(t.platform.settings->read("username"), "alice");
    EXPECT_EQ(t.platform.settings->read("server"), "typed.vpn.example.test") << "serverUi, not serverSelect";
    EXPECT_FALSE(t.platform.settings->read("hasconnected"));
    EXPECT_FALSE(t.platform.settings->read("password")) << "the password is kept out of the settings file";
    const platform::SecretRead secret = readSecretNow(*t.platform.secrets);
    EXPECT_EQ(secret.status, platform::SecretStatus::Ok);
    EXPECT_EQ(secret.value, "s3cret");
    // Written through at once.
    EXPECT_NE(settingsFileText().find("username=alice"), std::string::npos) << settingsFileText();

    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The path begins with two slashes because it is joined to the base address that way, as the
    // log line also shows. The provider sees it unchanged.
    EXPECT_EQ(requests[0].target, "//vpn/openVpnConfig.php?otp=code123");
}

TEST_F(QuickConfigure, CarriageReturnsOfTheReplyStayInTheFieldsAndTheStore)
{
    // Only the line feed parts the lines, so the carriage return before it stays at the end of
    // each value: "alice\r\n" gives "alice\r".
    provider.setReply(TestProvider::kAccountPath, "alice\r\ns3cret\r\n");
    submit("code");
    EXPECT_EQ(app().usernameUi()->stringValue(), "alice\r");
    EXPECT_EQ(app().passwordUi()->stringValue(), "s3cret\r");
    EXPECT_EQ(t.platform.settings->read("username"), "alice\r");
    EXPECT_EQ(readSecretNow(*t.platform.secrets).value, "s3cret\r");
}

TEST_F(QuickConfigure, ErrorPageOfOneLineFeedStoresEmptyTexts)
{
    // The line feed decides, not the HTTP status: one feed makes two empty lines, which count as
    // an account even with status 500. A text without a feed, as in the next test, raises the
    // alert.
    provider.setReply(TestProvider::kAccountPath, "\n", 500);
    submit("code");
    EXPECT_EQ(app().usernameUi()->stringValue(), "");
    EXPECT_EQ(app().passwordUi()->stringValue(), "");
    EXPECT_TRUE(app().quickConfigureUi()->isHidden());
    EXPECT_EQ(t.platform.settings->read("username"), "");
    EXPECT_EQ(readSecretNow(*t.platform.secrets).value, "");
}

TEST_F(QuickConfigure, ReplyWithoutAccountShowsTheAlertAndChangesNothing)
{
    struct Case {
        const char* name;
        std::string body;
        std::string accountText;
    };
    // The first two bodies hold no line feed and so no second line. The third would split into two
    // lines, but the bytes ff and fe are not valid UTF-8, so its text counts as empty. OneLine
    // shows that the text is kept even when no account comes of it.
    for (const Case& c : {Case{"Empty", "", ""}, Case{"OneLine", "no such code", "no such code"},
                          Case{"NotUtf8", "user\n\xff\xfe\n", ""}}) {
        SCOPED_TRACE(c.name);
        // The list grows over the loop, so it is emptied for the count of one to belong to this
        // case.
        t.platform.alert.shown.clear();
        provider.setReply(TestProvider::kAccountPath, c.body);
        submit("code");
        ASSERT_EQ(t.platform.alert.shown.size(), 1u);
        EXPECT_EQ(t.platform.alert.shown[0].messageText, kAlertText);
        EXPECT_EQ(t.platform.alert.shown[0].buttonTitle, "OK");
        EXPECT_EQ(app().accountText(), c.accountText);
        expectNothingChanged();
    }
}

TEST_F(QuickConfigure, NoBodyShowsNoAlertAndChangesNothing)
{
    struct Case {
        const char* name;
        std::string code;
        std::function<void()> prepare;
        bool requested;
    };
    // The first three codes stop before any request: a raw space, an escape with one digit, and
    // %20, which decodes to a space. The last two fail in the TLS handshake or on connecting,
    // before a request can be read. The order matters: nothing in the loop undoes what prepare did
    // to the provider, so the code cases come first, while it would still answer.
    const Case cases[] = {
        {"CodeHoldingASpace", "ab cd", [] {}, false},
        {"CodeWithBadEscape", "ab%4", [] {}, false},
        {"EscapeMakingASpace", "ab%20cd", [] {}, false},
        {"UntrustedCertificate", "abcd", [this] { provider.presentUntrustedCertificate(); }, false},
        {"RefusedConnection", "abcd", [this] { provider.refuseConnections(); }, false},
    };
    // A good account, so that a request that got through by mistake would fill the fields and fail
    // the checks.
    provider.setReply(TestProvider::kAccountPath, "alice\ns3cret\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider.clearRequests();
        // A different status beforehand, so that the "Ready" checked below must have been set by
        // submit itself.
        app().statusLabel()->setStringValue("Connected");
        c.prepare();
        submit(c.code);
        EXPECT_EQ(provider.requests().size(), c.requested ? 1u : 0u);
        EXPECT_EQ(t.platform.alert.shown.size(), 0u);
        // No text at all, unlike the empty body of the test above, which leaves an empty text and
        // shows the alert.
        EXPECT_EQ(app().accountText(), std::nullopt);
        expectNothingChanged();
    }
}

TEST_F(QuickConfigure, ARequestWithoutReplyLeavesOneLogLineWithLibcurlsCauseAndWithoutTheCode)
{
    // "onnect" lacks its first letter so that it matches both "Connection refused" and "Could not
    // connect".
    for (const auto& [name, prepare, cause] :
         std::vector<std::tuple<const char*, std::function<void()>, const char*>>{
             {"UntrustedCertificate", [this] { provider.presentUntrustedCertificate(); }, "certificate"},
             {"Refused", [this] { provider.refuseConnections(); }, "onnect"}}) {
        SCOPED_TRACE(name);
        prepare();
        t.platform.log.clear();
        submit("SECRETCODE");
        const std::vector<std::string> lines = t.platform.log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "gogogo quick qucik " + provider.baseUrl() + "//vpn/openVpnConfig.php?otp=");
        // rfind with position 0 can match only at the start, so this is a prefix check. The
        // address in this line ends before the query, which keeps the code out.
        EXPECT_EQ(lines[1].rfind("No reply from " + provider.baseUrl() + "//vpn/openVpnConfig.php: ", 0), 0u) << lines[1];
        EXPECT_NE(lines[1].find(cause), std::string::npos) << lines[1];
        EXPECT_EQ(lines[1].find("SECRETCODE"), std::string::npos);
        EXPECT_EQ(lines[1].find("otp"), std::string::npos);
        expectNothingChanged();
    }
}

TEST_F(QuickConfigure, CodeGoesOutUnchangedWithItsEscapesDecoded)
{
    provider.setReply(TestProvider::kAccountPath, "u\np\n");
    // An empty code is still sent. %41 becomes A and %2B becomes a plus sign that is not escaped
    // again, and the slash, colon and ampersand of the last code pass through as they are.
    for (const auto& [code, target] : {std::pair<std::string, std::string>{"", "//vpn/openVpnConfig.php?otp="},
                                       {"ab%41%2Bc", "//vpn/openVpnConfig.php?otp=abA+c"},
                                       {"x/y:z&w", "//vpn/openVpnConfig.php?otp=x/y:z&w"}}) {
        SCOPED_TRACE(code);
        provider.clearRequests();
        submit(code);
        ASSERT_EQ(provider.requests().size(), 1u);
        EXPECT_EQ(provider.requests()[0].target, target);
    }
}

TEST_F(QuickConfigure, LogLineIsTheSameForEveryCodeAndNeverHoldsIt)
{
    provider.setReply(TestProvider::kAccountPath, "u\np\n");
    const std::vector<std::string> expected{"gogogo quick qucik " + provider.baseUrl() + "//vpn/openVpnConfig.php?otp="};
    // The second code holds a space and the third a bad escape, so neither leads to a request.
    // Even then no "No reply" line may follow, unlike after a failed connection.
    for (const std::string code : {"SECRETCODE1", "SECRET CODE2", "SECRET%ZZ3", ""}) {
        t.platform.log.clear();
        submit(code);
        EXPECT_EQ(t.platform.log.lines(), expected) << code;
    }
}

}  // namespace
}  // namespace tunnelry::test
