// The URL loader over real HTTPS against the test provider: what counts as a
// body, what counts as none, and what the request carries.
#include "platform/linux/CurlUrlLoader.h"

#include "TestProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cctype>

namespace tunnelry {
namespace {

using platform::CurlUrlLoader;
using test::TestProvider;

class CurlUrlLoaderTest : public testing::Test {
protected:
    TestProvider provider;
    CurlUrlLoader loader{provider.caBundlePath()};

    std::string url(const std::string& pathAndQuery) const { return provider.baseUrl() + pathAndQuery; }
};

TEST_F(CurlUrlLoaderTest, ErrorStatusStillGivesItsBody)
{
    provider.setReply("/vpn/servers/", "A,a.example\n", 500);
    EXPECT_EQ(loader.load(url("/vpn/servers/?app=x")), "A,a.example\n");
}

TEST_F(CurlUrlLoaderTest, EmptyReplyIsAnEmptyBody)
{
    EXPECT_EQ(loader.load(url("//vpn/openVpnConfig.php?otp=")), "");
}

TEST_F(CurlUrlLoaderTest, RefusedConnectionGivesNoBody)
{
    provider.refuseConnections();
    EXPECT_EQ(loader.load(url("/vpn/servers/")), std::nullopt);
}

TEST_F(CurlUrlLoaderTest, UntrustedCertificateGivesNoBodyAndNoRequest)
{
    provider.setReply("/vpn/servers/", "A,a.example\n");
    provider.presentUntrustedCertificate();
    EXPECT_EQ(loader.load(url("/vpn/servers/")), std::nullopt);
    EXPECT_TRUE(provider.requests().empty());
}

TEST_F(CurlUrlLoaderTest, SystemTrustStoreDoesNotTrustTheProvidersOwnCa)
{
    provider.setReply("/vpn/servers/", "A,a.example\n");
    CurlUrlLoader systemTrust{""};
    EXPECT_EQ(systemTrust.load(url("/vpn/servers/")), std::nullopt);
}

TEST(CurlUrlLoaderFailure, NoBodyComesWithLibcurlsOwnWordsForTheCause)
{
    struct Case {
        const char* name;
        std::function<void(TestProvider&)> prepare;
        const char* cause;  // part of libcurl's error text
    };
    const Case cases[] = {
        {"Refused", [](TestProvider& p) { p.refuseConnections(); }, "onnect"},
        {"UntrustedCertificate", [](TestProvider& p) { p.presentUntrustedCertificate(); }, "certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProvider provider;
        CurlUrlLoader loader{provider.caBundlePath()};
        c.prepare(provider);
        std::string failure;
        EXPECT_EQ(loader.load(provider.baseUrl() + "/vpn/servers/", &failure), std::nullopt);
        EXPECT_NE(failure.find(c.cause), std::string::npos) << failure;
    }
}

TEST_F(CurlUrlLoaderTest, ABodyLeavesTheFailureAlone)
{
    provider.setReply("/vpn/servers/", "A,a.example\n");
    std::string failure = "untouched";
    EXPECT_EQ(loader.load(url("/vpn/servers/"), &failure), "A,a.example\n");
    EXPECT_EQ(failure, "untouched");
}

TEST_F(CurlUrlLoaderTest, RedirectIsFollowed)
{
    provider.setRedirect("/vpn/kext.zip", "/mirror/kext.zip");
    provider.setReply("/mirror/kext.zip", "PK\x03\x04");
    EXPECT_EQ(loader.load(url("/vpn/kext.zip")), "PK\x03\x04");
}

TEST_F(CurlUrlLoaderTest, RedirectToAnotherSchemeIsNotFollowed)
{
    provider.setRedirect("/vpn/kext.zip", "file:///etc/passwd");
    EXPECT_EQ(loader.load(url("/vpn/kext.zip")), std::nullopt);
}

TEST_F(CurlUrlLoaderTest, EndlessRedirectsGiveNoBody)
{
    provider.setRedirect("/loop", "/loop");
    EXPECT_EQ(loader.load(url("/loop")), std::nullopt);
}

TEST_F(CurlUrlLoaderTest, SendsTheTargetAsGivenAndNothingOfItsOwn)
{
    ASSERT_TRUE(loader.load(url("//vpn/openVpnConfig.php?otp=a/b:c")));
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "//vpn/openVpnConfig.php?otp=a/b:c");
    for (const auto& [name, value] : requests[0].headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(lower == "host" || lower == "accept") << name << ": " << value;
    }
}

}  // namespace
}  // namespace tunnelry
