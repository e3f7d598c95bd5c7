// The server list retrieval over real HTTPS against the test provider.
#include "servers/Server.h"

#include "TestProvider.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace tunnelry::test {
namespace {

// Drives readHostsFileWithApp end to end: a test sets the provider's reply, makes the call, then
// compares the returned servers with the log lines and the requests the provider saw. The fixture
// points the application's base URL and CA bundle at its own provider, so a certificate failure
// can be provoked as well as a bad reply. Fixture state is fresh for each test, but within one
// test replies and requests add up unless cleared.
class ReadHostsFile : public testing::Test {
protected:
    TestProvider provider;
    // Must stay declared after provider: the lambda runs while t is constructed and reads the
    // provider's URL and CA path.
    TestApp t{[this](Config& config) {
        config.serviceBaseUrl = provider.baseUrl();
        config.caBundle = provider.caBundlePath();
    }};

    std::vector<std::string> hosts(const std::vector<std::unique_ptr<Server>>& servers)
    {
        std::vector<std::string> result;
        for (const auto& server : servers)
            result.push_back(server->host());
        return result;
    }
};

TEST_F(ReadHostsFile, ErrorPageBodyIsStillParsedIntoTaggedRecords)
{
    // Status 500 does not stop the parsing. The line "none" has no comma and yields no record.
    provider.setReply(TestProvider::kServerListPath, "US,us.vpn.example.test\nnone\nDE,de.vpn.example.test\n", 500);
    const auto servers = t.app->readHostsFileWithApp("tunnelry-test");
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0]->host(), "us.vpn.example.test");
    EXPECT_EQ(servers[0]->description(), "US");
    EXPECT_EQ(servers[0]->tag(), 0);
    EXPECT_EQ(servers[1]->host(), "de.vpn.example.test");
    // Tags count records, not lines: the German host is on the third line but gets tag 1.
    EXPECT_EQ(servers[1]->tag(), 1);
    EXPECT_EQ(t.platform.log.lines(),
              (std::vector<std::string>{"online hosts: " + provider.baseUrl() + "/vpn/servers/?app=tunnelry-test",
                                        "us.vpn.example.test Country: us", "COUNTRY",
                                        "de.vpn.example.test Country: de", "COUNTRY"}));
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/vpn/servers/?app=tunnelry-test");
}

TEST_F(ReadHostsFile, EscapeInTheChannelReachesTheServiceDecoded)
{
    provider.setReply(TestProvider::kServerListPath, "A,a.example\n");
    // %41 decodes to A and %2B to a plus sign, which then goes into the query as it is, giving
    // chanA+x.
    EXPECT_EQ(hosts(t.app->readHostsFileWithApp("chan%41%2Bx")), std::vector<std::string>{"a.example"});
    ASSERT_EQ(provider.requests().size(), 1u);
    EXPECT_EQ(provider.requests()[0].target, "/vpn/servers/?app=chanA+x");
    EXPECT_TRUE(t.platform.log.contains("online hosts: " + provider.baseUrl() + "/vpn/servers/?app=chanA+x"));
}

TEST_F(ReadHostsFile, FailuresGiveTheEmptyList)
{
    provider.setReply(TestProvider::kServerListPath, "A,a.example\n");
    struct Case {
        const char* name;
        std::string channel;
        std::function<void()> prepare;
        bool requested;
    };
    // Nothing undoes a prepare step, so the order matters: the certificate and connection failures
    // stay last, where they cannot hide the outcome of the cases before them.
    const Case cases[] = {
        {"BadEscape", "50%", [] {}, false},
        {"EscapeNotUtf8", "%FF", [] {}, false},
        {"SpaceMakesNoUrl", "a b", [] {}, false},
        {"NotUtf8Body", "x", [this] { provider.setReply(TestProvider::kServerListPath, "A,\xff\n"); }, true},
        {"UntrustedCertificate", "x", [this] { provider.presentUntrustedCertificate(); }, false},
        {"RefusedConnection", "x", [this] { provider.refuseConnections(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider.clearRequests();
        c.prepare();
        EXPECT_TRUE(t.app->readHostsFileWithApp(c.channel).empty());
        // An untrusted certificate ends the exchange during the handshake, before a request is
        // sent, so it counts zero requests like a refused connection.
        EXPECT_EQ(provider.requests().size(), c.requested ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tunnelry::test
