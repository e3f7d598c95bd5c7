// The pure parts of provisioning: the account reply, the activation link,
// and the URL text a request is made from.
#include "app/UrlText.h"
#include "provisioning/AccountReply.h"
#include "provisioning/ActivationLinkParse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tunnelry {
namespace {

// Cases print as their names in test listings.
template <class Case>
    requires requires(const Case& c) { c.name; }
// GoogleTest finds this by argument-dependent lookup and would otherwise print a case as raw
// bytes. The constraint keeps it to types with a name member, so other types are printed as
// before.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// text is expected for each body, with or without an account; account is std::nullopt where the
// body doesn't give one.
struct AccountCase {
    const char* name;
    std::string body;
    std::string text;
    std::optional<std::pair<std::string, std::string>> account;
};

class AccountReplySplit : public testing::TestWithParam<AccountCase> {};

TEST_P(AccountReplySplit, GivesTheFirstTwoLinesOrNoAccount)
{
    const AccountReply reply = splitAccountReply(GetParam().body);
    EXPECT_EQ(reply.text, GetParam().text);
    // An assertion, because the lines below read the expected account and may do so only if it is
    // there whenever the parsed one is.
    ASSERT_EQ(reply.account.has_value(), GetParam().account.has_value());
    if (reply.account) {
        EXPECT_EQ(reply.account->username, GetParam().account->first);
        EXPECT_EQ(reply.account->password, GetParam().account->second);
    }
}

// One line feed is enough for an account: "\n" gives an empty first and an empty second line,
// while "just one line" has none and gives no account. Only the line feed separates, so
// "u\r\np\r\n" keeps its carriage returns. In the last case \xc3 opens a two-byte sequence and
// \x28 can't continue it, so the account is lost and the text becomes empty as well.
INSTANTIATE_TEST_SUITE_P(
    Replies, AccountReplySplit,
    testing::Values(AccountCase{"UserAndPassword", "alice\nsecret\n", "alice\nsecret\n", {{"alice", "secret"}}},
                    AccountCase{"SingleLineFeedGivesEmptyTexts", "\n", "\n", {{"", ""}}},
                    AccountCase{"ThirdLineIgnored", "u\np\nthird", "u\np\nthird", {{"u", "p"}}},
                    AccountCase{"CarriageReturnStays", "u\r\np\r\n", "u\r\np\r\n", {{"u\r", "p\r"}}},
                    AccountCase{"NoLineFeedIsNoAccount", "just one line", "just one line", std::nullopt},
                    AccountCase{"EmptyIsNoAccount", "", "", std::nullopt},
                    AccountCase{"NotUtf8IsNoAccountAndEmptyText", "u\n\xc3\x28\n", "", std::nullopt}),
    [](const testing::TestParamInfo<AccountCase>& info) { return std::string(info.param.name); });

struct LinkCase {
    const char* name;
    std::string text;
    std::string code;
    std::string shortServerName;
};

class ActivationLinkSplit : public testing::TestWithParam<LinkCase> {};

TEST_P(ActivationLinkSplit, GivesCodeAndServerUndecoded)
{
    const auto parsed = parseActivationLink(GetParam().text);
    // Has to stop the test on failure, as std::get throws when the variant holds the problem
    // instead.
    ASSERT_TRUE(std::holds_alternative<ActivationLink>(parsed));
    EXPECT_EQ(std::get<ActivationLink>(parsed).code, GetParam().code);
    EXPECT_EQ(std::get<ActivationLink>(parsed).shortServerName, GetParam().shortServerName);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ActivationLinkSplit,
    testing::Values(LinkCase{"CodeAndServer", "tnyvpn://abc123&us", "abc123", "us"},
                    LinkCase{"SecondAmpersandStaysInServer", "tnyvpn://abc&us&x", "abc", "us&x"},
                    LinkCase{"EmptyServer", "tnyvpn://abc&", "abc", ""},
                    LinkCase{"EmptyCode", "tnyvpn://&de", "", "de"},
                    LinkCase{"SchemeAgainInsideIsRemoved", "tnyvpn://abtnyvpn://cd&fr", "abcd", "fr"},
                    LinkCase{"SchemeInsideTheServer", "tnyvpn://ab&frtnyvpn://", "ab", "fr"},
                    LinkCase{"EscapesStay", "tnyvpn://a%41b&u%2Fs", "a%41b", "u%2Fs"},
                    LinkCase{"OtherLetterCaseStaysInFront", "TNYVPN://abc&us", "TNYVPN://abc", "us"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The counterpart of LinkCase: here the parse has to give a problem and no link.
struct BadLinkCase {
    const char* name;
    std::string text;
    ActivationLinkProblem problem;
};

class ActivationLinkRefused : public testing::TestWithParam<BadLinkCase> {};

TEST_P(ActivationLinkRefused, NamesTheProblem)
{
    const auto parsed = parseActivationLink(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<ActivationLinkProblem>(parsed));
    EXPECT_EQ(std::get<ActivationLinkProblem>(parsed), GetParam().problem);
}

// The empty text has no "&" either, yet counts as NotAUrl, so the URL check takes precedence over
// the missing separator. In "a%4&us" the escape is bad because "&" is not a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Links, ActivationLinkRefused,
    testing::Values(BadLinkCase{"NoAmpersand", "tnyvpn://abc123", ActivationLinkProblem::NoSeparator},
                    BadLinkCase{"Space", "tnyvpn://ab c&us", ActivationLinkProblem::NotAUrl},
                    BadLinkCase{"NoScheme", "abc&us", ActivationLinkProblem::NotAUrl},
                    BadLinkCase{"Empty", "", ActivationLinkProblem::NotAUrl},
                    BadLinkCase{"BadEscape", "tnyvpn://a%4&us", ActivationLinkProblem::NotAUrl}),
    [](const testing::TestParamInfo<BadLinkCase>& info) { return std::string(info.param.name); });

// unescaped is std::nullopt where the text must be refused as a whole; no partly decoded text is
// given back.
struct UnescapeCase {
    const char* name;
    std::string text;
    std::optional<std::string> unescaped;
};

class PercentUnescape : public testing::TestWithParam<UnescapeCase> {};

TEST_P(PercentUnescape, DecodesEscapesAsUtf8)
{
    EXPECT_EQ(percentUnescapeUtf8(GetParam().text), GetParam().unescaped);
}

// Decoding is a single pass: "%2541" becomes "%41" and not "A". The decoded bytes must be valid
// UTF-8: %C0%AF is "/" written in two bytes where one is enough, %ED%A0%80 is the surrogate
// U+D800, and %E2%82 is a three-byte sequence without its last byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, PercentUnescape,
    testing::Values(UnescapeCase{"NoEscape", "https://h/p?a=b", "https://h/p?a=b"},
                    UnescapeCase{"UpperAndLowerHex", "%41%6a%2F", "Aj/"},
                    UnescapeCase{"Utf8Sequence", "x=%C3%A9", "x=\xc3\xa9"},
                    UnescapeCase{"EscapedPercent", "%2541", "%41"},
                    UnescapeCase{"PercentAtEnd", "abc%", std::nullopt},
                    UnescapeCase{"OneDigitAtEnd", "abc%4", std::nullopt},
                    UnescapeCase{"NoHexDigits", "%zz", std::nullopt},
                    UnescapeCase{"NotUtf8", "%FF", std::nullopt},
                    UnescapeCase{"LoneContinuationByte", "%80", std::nullopt},
                    UnescapeCase{"Overlong", "%C0%AF", std::nullopt},
                    UnescapeCase{"Surrogate", "%ED%A0%80", std::nullopt},
                    UnescapeCase{"CutSequence", "%E2%82", std::nullopt},
                    UnescapeCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<UnescapeCase>& info) { return std::string(info.param.name); });

TEST(PercentUnescapeBounds, NeverReadsPastTheText)
{
    // The view ends at the "%": the digits after it in memory are not its own.
    const std::string memory = "ab%41";
    // The views are "ab%" and then "ab%4". A decoder that read on into the memory behind them
    // would find "41" and give "abA".
    EXPECT_EQ(percentUnescapeUtf8(std::string_view(memory).substr(0, 3)), std::nullopt);
    EXPECT_EQ(percentUnescapeUtf8(std::string_view(memory).substr(0, 4)), std::nullopt);
}

struct UrlCase {
    const char* name;
    std::string text;
    bool isUrl;
};

class UrlTextCheck : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlTextCheck, AcceptsOnlyUrlCharactersAfterAScheme)
{
    EXPECT_EQ(isUrlText(GetParam().text), GetParam().isUrl);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrlTextCheck,
    testing::Values(UrlCase{"HttpsWithQuery", "https://127.0.0.1:4430//vpn/openVpnConfig.php?otp=abc", true},
                    UrlCase{"EmptyQueryValue", "https://h/vpn/servers/?app=", true},
                    UrlCase{"OwnScheme", "tnyvpn://code&us", true},
                    UrlCase{"ReservedCharacters", "https://h/p?a=b&c=d;e=f!$'()*+,@[]~#frag", true},
                    UrlCase{"Escape", "https://h/p?a=%20", true},
                    UrlCase{"Space", "https://h/p?otp=a b", false},
                    UrlCase{"ControlCharacter", "https://h/p?otp=a\tb", false},
                    UrlCase{"LineFeed", "https://h/p?otp=a\n", false},
                    UrlCase{"NonAscii", "https://h/p?otp=\xc3\xa9", false},
                    UrlCase{"PercentWithoutDigits", "https://h/p?otp=50%", false},
                    UrlCase{"Quote", "https://h/p?otp=\"x\"", false},
                    UrlCase{"AngleBrackets", "https://h/<p>", false},
                    UrlCase{"NoScheme", "//h/p", false},
                    UrlCase{"SchemeStartsWithDigit", "1http://h", false},
                    UrlCase{"Empty", "", false}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunnelry
