// The link-state monitor on the real window, polling real interfaces in a
// network namespace of the test's own: only tun0 with a "10." address is a
// tunnel that is up.
#include <optional>
#include <utility>

#include "NetworkNamespace.h"
#include "TunnelFixture.h"

namespace tunnelry::test {
namespace {

// Runs the real controller against tun devices in a private network namespace and checks when a
// poll turns Connecting into Connected, what polls store, and how a run gets back to Ready. The
// namespace is entered before the window and controller are built, so threads started later and
// the commands they run see the same interfaces. A test adds its interfaces first, then presses
// connect and waits with waitUntil; interfaces->reads tells how many polls have read the list. The
// final test only makes that list unavailable, so it uses the plain TunnelTest fixture and needs
// no root.
class LinkStateTest : public TunnelTest {
protected:
    void SetUp() override
    {
        if (!NetworkNamespace::isRoot())
            GTEST_SKIP() << "needs root: polls interfaces built in a network namespace of its own";
        // Built here rather than as a plain member, because the constructor moves the thread at
        // once and the root check must come first.
        ns_.emplace();
        ASSERT_TRUE(ns_->entered()) << ns_->error();
        TunnelTest::SetUp();
    }
    void TearDown() override
    {
        // gtest calls TearDown even after a skip or a failed ASSERT in SetUp. In that case app was
        // never built, and the base TearDown would dereference it.
        if (app)
            TunnelTest::TearDown();
    }

    void connect()
    {
        installOpenVpn(OpenVpnStub::KeepsRunning);
        launch();
        fill("de.vpn.example.test", "alice", "s3cret");
        press();
    }
    // Counts from the reads made so far, so earlier polls do not satisfy it: with 3 reads done and
    // a count of 2 it waits for the fifth.
    bool pollsAfterNow(int count)
    {
        const int start = interfaces->reads;
        return waitUntil([&] { return interfaces->reads >= start + count; });
    }
    void expectConnected()
    {
        EXPECT_EQ(app->connectionState(), Connected);
        EXPECT_EQ(app->statusLabel()->stringValue(), "Connected");
        EXPECT_EQ(app->toggleConnect()->title(), "Disconnect");
    }

    // Destroyed after TearDown, so the run has ended before the thread goes back to the namespace
    // it came from.
    std::optional<NetworkNamespace> ns_;
};

// The interfaces are created in the order listed, which is how a case places tun0 before or after
// the others.
struct PollCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> interfaces;  // name, address ("" for none)
    bool connects;
};

// gtest finds this overload through the argument's namespace and prints the case name instead of a
// dump of the object's bytes.
void PrintTo(const PollCase& c, std::ostream* out)
{
    *out << c.name;
}

class PollCaseTest : public LinkStateTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollCaseTest, OnlyTun0WithATenDotAddressIsTheTunnel)
{
    for (const auto& [name, address] : GetParam().interfaces)
        ASSERT_TRUE(ns_->addInterface(name, address)) << name;
    ::testing::internal::CaptureStderr();
    connect();

    if (GetParam().connects) {
        ASSERT_TRUE(waitUntil([this] { return app->connectionState() == Connected; }));
        expectConnected();
        EXPECT_TRUE(platform.log.contains("Conected"));
        EXPECT_EQ(platform.settings->read("username"), "alice");
        EXPECT_EQ(platform.settings->read("server"), "de.vpn.example.test");
        EXPECT_EQ(platform.settings->read("hasconnected"), "1");
        const platform::SecretRead secret = readSecretNow(*platform.secrets);
        EXPECT_EQ(secret.status, platform::SecretStatus::Ok);
        EXPECT_EQ(secret.value, "s3cret");
    } else {
        ASSERT_TRUE(pollsAfterNow(2));
        EXPECT_EQ(app->connectionState(), Connecting);
        EXPECT_EQ(app->statusLabel()->stringValue(), "Connecting . . .");
        EXPECT_EQ(app->toggleConnect()->title(), "");
        EXPECT_FALSE(platform.log.contains("Conected"));
        EXPECT_EQ(platform.settings->read("hasconnected"), std::nullopt);
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // Interfaces without an IPv4 address are passed over, each with its message.
    for (const auto& [name, address] : GetParam().interfaces) {
        if (!*address) {
            EXPECT_NE(errors.find("ioctl: "), std::string::npos) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, PollCaseTest,
    ::testing::Values(PollCase{"Tun0WithTenDotAddress", {{"tun0", "10.8.0.2/24"}}, true},
                      PollCase{"Tun0AfterInterfacesWithoutAddress", {{"a0", ""}, {"b0", ""}, {"tun0", "10.8.0.2/24"}}, true},
                      PollCase{"Tun0BeforeOtherInterfaces", {{"tun0", "10.8.0.2/24"}, {"c0", ""}, {"d0", "10.9.0.1/24"}}, true},
                      PollCase{"HundredDotIsNotTenDot", {{"tun0", "100.64.0.2/24"}}, false},
                      PollCase{"AllOnesAddress", {{"tun0", "255.255.255.255"}}, false},
                      PollCase{"NameInOtherCase", {{"TUN0", "10.8.0.2/24"}}, false},
                      PollCase{"NameWithPrefix", {{"xtun0", "10.8.0.2/24"}}, false},
                      PollCase{"Tun0WithoutAddress", {{"tun0", ""}, {"e0", "10.8.0.3/24"}}, false}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

TEST_F(LinkStateTest, WhileConnectedEveryPollStoresTheFieldsAsTheyAreThen)
{
    ASSERT_TRUE(ns_->addInterface("tun0", "10.8.0.2/24"));
    connect();
    ASSERT_TRUE(waitUntil([this] { return app->connectionState() == Connected; }));

    fill("nl.vpn.example.test", "bob", "n3w", 1);
    ASSERT_TRUE(waitUntil([this] { return platform.settings->read("username") == "bob"; }));
    EXPECT_EQ(platform.settings->read("server"), "nl.vpn.example.test");
    EXPECT_EQ(readSecretNow(*platform.secrets).value, "n3w");
    // The run keeps what the press handed it.
    EXPECT_EQ(openVpnArguments().at(1), "de.vpn.example.test");

    // The monitor never leaves Connected by itself.
    ASSERT_TRUE(ns_->removeInterface("tun0"));
    ASSERT_TRUE(pollsAfterNow(2));
    expectConnected();
}

TEST_F(LinkStateTest, PressInConnectedEndsTheRunAndOnlyTheRunsEndShowsReady)
{
    ASSERT_TRUE(ns_->addInterface("tun0", "10.8.0.2/24"));
    connect();
    ASSERT_TRUE(waitUntil([this] { return app->connectionState() == Connected; }));
    // Placeholder text, so that the press can be seen to clear the view.
    app->logUi()->setString("OpenVPN output");

    press();
    // The kill command returned once OpenVPN had ended; the run's return to
    // Idle is still on its way to the main loop.
    EXPECT_EQ(app->logUi()->string(), "");
    // One kill command comes from the press that connected, the other from this press.
    EXPECT_EQ(killCalls().size(), 2u);
    EXPECT_FALSE(openVpnRuns());
    expectConnected();

    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(app->toggleConnect()->title(), "Connect");
    EXPECT_EQ(app->statusLabel()->stringValue(), "Ready");
    EXPECT_FALSE(fs::exists(app->credentialsPath()));
    // The next poll finds Idle and schedules no other.
    EXPECT_TRUE(waitUntil([this] { return platform.mainLoop->pendingDelayedCalls() == 0; }, std::chrono::seconds(5)));
}

TEST_F(TunnelTest, ListThatCannotBeHadChangesNothingAndPollsGoOn)
{
    interfaces->available = false;
    installOpenVpn(OpenVpnStub::KeepsRunning);
    launch();
    fill("de.vpn.example.test", "alice", "pw");
    press();
    // Reads are counted even when they give no list, so the second one shows that a failed poll
    // still scheduled its successor.
    ASSERT_TRUE(waitUntil([this] { return interfaces->reads >= 2; }));
    EXPECT_EQ(app->connectionState(), Connecting);
    EXPECT_EQ(app->statusLabel()->stringValue(), "Connecting . . .");
}

}  // namespace
}  // namespace tunnelry::test
