// The test provider itself: it serves what a test sets over TLS that its own
// CA vouches for, and records each request target as it arrived.
#include "TestProvider.h"

#include <httplib.h>

#include <gtest/gtest.h>

namespace tunnelry::test {
namespace {

// Each test starts a provider of its own and talks to it through a client from clientFor, which
// checks the server's certificate against that provider's CA file. A result is false only when no
// HTTP reply came at all; a 404 or a 500 still counts as a result, so the tests check the result
// first and the status after it.
std::unique_ptr<httplib::SSLClient> clientFor(const TestProvider& provider)
{
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", provider.port());
    client->set_ca_cert_path(provider.caBundlePath().c_str());
    client->enable_server_certificate_verification(true);
    return client;
}

TEST(TestProvider, ServesTheSetReplyAndRecordsTheRawTarget)
{
    TestProvider provider;
    provider.setReply(TestProvider::kAccountPath, "user\npass\n", 500);
    auto client = clientFor(provider);
    // The target is compared undecoded: "%20" must not turn into a space, and the double slash at
    // the start must stay. The path ends before the "?" and the query starts after it.
    auto result = client->Get("//vpn/openVpnConfig.php?otp=a%20b");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_EQ(result->body, "user\npass\n");
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "//vpn/openVpnConfig.php");
    EXPECT_EQ(requests[0].target, "//vpn/openVpnConfig.php?otp=a%20b");
    EXPECT_EQ(requests[0].query, "otp=a%20b");
}

TEST(TestProvider, UnsetPathGetsNotFoundAndEndpointsStartEmpty)
{
    TestProvider provider;
    auto client = clientFor(provider);
    // This path begins with the driver package's path, so the 404 shows that a prefix is not
    // enough for a match.
    auto unknown = client->Get("/vpn/kext.zip.sig");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    auto servers = client->Get("/vpn/servers/?app=x");
    ASSERT_TRUE(servers);
    EXPECT_EQ(servers->status, 200);
    EXPECT_EQ(servers->body, "");
}

TEST(TestProvider, UntrustedCertificateAndRefusalFailTheClient)
{
    TestProvider provider;
    provider.presentUntrustedCertificate();
    {
        auto client = clientFor(provider);
        EXPECT_FALSE(client->Get("/vpn/servers/"));
    }
    provider.presentTrustedCertificate();
    {
        // The certificate is presented in the handshake, so each phase takes a new client rather
        // than reuse a connection.
        auto client = clientFor(provider);
        EXPECT_TRUE(client->Get("/vpn/servers/"));
    }
    provider.refuseConnections();
    auto client = clientFor(provider);
    EXPECT_FALSE(client->Get("/vpn/servers/"));
}

}  // namespace
}  // namespace tunnelry::test
