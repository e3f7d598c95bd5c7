// The switch of the system's resolver setting and its restore, on a folder
// tree of the test's own standing in for the system's root, with the
// resolver managers' commands recorded instead of run.
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "dns/ResolverSwitch.h"

namespace tunnelry::dns {
namespace {

namespace fs = std::filesystem;

class RecordingCommands final : public SystemCommands {
public:
    int run(const std::vector<std::string>& argv, const std::string& input) override
    {
        std::string line;
        for (const std::string& argument : argv)
            line += (line.empty() ? "" : " ") + argument;
        calls.push_back(line);
        inputs.push_back(input);
        return status;
    }
    std::vector<std::string> calls;
    std::vector<std::string> inputs;
    int status = 0;
};

class ResolverSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root() / "etc");
        places_.root = root();
        places_.stateFolder = root() / "var-lib-tunnelry";
    }

    fs::path root() const { return folder_.path(); }
    fs::path resolverFile() const { return root() / "etc/resolv.conf"; }

    void write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644))
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        fs::permissions(path, perms);
    }
    std::string read(const fs::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void offerResolved()
    {
        write(root() / "run/systemd/resolve/io.systemd.Resolve", "");
        write(root() / "usr/bin/resolvectl", "", fs::perms(0755));
    }
    ResolverSwitch resolverSwitch() { return ResolverSwitch(places_, commands_, messages_); }

    // Bytes a resolver file of a real machine may well hold: comments, no
    // final line feed, a byte that is not ASCII.
    const std::string original_ = "# local network\nnameserver 192.0.2.53\nsearch lan\noptions edns0 \xc3\xa9";
    const PushedDns dns_{.servers = {"10.8.0.1", "fd00::1"}, .searchDomains = {"vpn.example"}};
    tunnelry::test::TempFolder folder_;
    ResolverPlaces places_;
    RecordingCommands commands_;
    std::ostringstream messages_;
};

TEST_F(ResolverSwitchTest, FileIsTheTunnelsWhileUpAndByteForByteTheSameAfter)
{
    write(resolverFile(), original_, fs::perms(0640));
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.manager(), ResolverManager::File);

    ASSERT_EQ(resolver.up("tun0", dns_), 0) << messages_.str();
    EXPECT_EQ(read(resolverFile()), resolverFileText(dns_));
    struct stat state {};
    ASSERT_EQ(::stat(places_.stateFolder.c_str(), &state), 0);
    EXPECT_EQ(state.st_mode & 0777, 0700u);

    ASSERT_EQ(resolver.restore(), 0) << messages_.str();
    EXPECT_EQ(read(resolverFile()), original_);
    EXPECT_EQ(fs::status(resolverFile()).permissions(), fs::perms(0640));
    EXPECT_FALSE(fs::exists(places_.stateFolder / "dns-state"));
    EXPECT_TRUE(commands_.calls.empty());
}

TEST_F(ResolverSwitchTest, FileThatWasNotThereIsGoneAgain)
{
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.up("tun0", dns_), 0) << messages_.str();
    EXPECT_EQ(read(resolverFile()), resolverFileText(dns_));
    ASSERT_EQ(resolver.restore(), 0);
    EXPECT_FALSE(fs::exists(resolverFile()));
}

TEST_F(ResolverSwitchTest, SettingLeftByAKilledRunIsPutBackBeforeTheNextIsSaved)
{
    write(resolverFile(), original_);
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.up("tun0", dns_), 0);
    // No down ran; the next run comes up over it.
    ASSERT_EQ(resolver.up("tun0", PushedDns{.servers = {"10.9.0.1"}}), 0);
    EXPECT_NE(read(resolverFile()).find("nameserver 10.9.0.1\n"), std::string::npos);
    ASSERT_EQ(resolver.restore(), 0);
    EXPECT_EQ(read(resolverFile()), original_);
}

TEST_F(ResolverSwitchTest, FileRewrittenByAnotherProgramMeanwhileIsLeftAsItIs)
{
    write(resolverFile(), original_);
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.up("tun0", dns_), 0);
    write(resolverFile(), "nameserver 192.0.2.99\n");
    EXPECT_EQ(resolver.restore(), 0);
    EXPECT_EQ(read(resolverFile()), "nameserver 192.0.2.99\n");
    EXPECT_FALSE(fs::exists(places_.stateFolder / "dns-state"));
}

TEST_F(ResolverSwitchTest, RestoreWithNothingChangedTouchesNothing)
{
    write(resolverFile(), original_);
    EXPECT_EQ(resolverSwitch().restore(), 0);
    EXPECT_EQ(read(resolverFile()), original_);
    EXPECT_FALSE(fs::exists(places_.stateFolder));
}

TEST_F(ResolverSwitchTest, StateFolderThatOthersMayWriteIsNotTrusted)
{
    write(resolverFile(), original_);
    fs::create_directories(places_.stateFolder);
    fs::permissions(places_.stateFolder, fs::perms(0777));
    EXPECT_NE(resolverSwitch().up("tun0", dns_), 0);
    EXPECT_EQ(read(resolverFile()), original_);
}

TEST_F(ResolverSwitchTest, DeviceNameThatIsNoInterfaceNameChangesNothing)
{
    write(resolverFile(), original_);
    for (const char* device : {"", "tun0 --x", "../tun0", "a-very-long-device-name"})
        EXPECT_NE(resolverSwitch().up(device, dns_), 0) << device;
    EXPECT_EQ(read(resolverFile()), original_);
    EXPECT_FALSE(fs::exists(places_.stateFolder / "dns-state"));
}

TEST_F(ResolverSwitchTest, ServersForSomeDomainsOnlyLeaveTheFileAlone)
{
    write(resolverFile(), original_);
    const PushedDns split{.servers = {"10.8.0.1"}, .routingDomains = {"corp.example"}, .answersEverything = false};
    EXPECT_EQ(resolverSwitch().up("tun0", split), 0);
    EXPECT_EQ(read(resolverFile()), original_);
}

TEST_F(ResolverSwitchTest, SystemdResolvedGetsTheServersOnTheTunnelDeviceForEveryDomain)
{
    write(resolverFile(), original_);
    offerResolved();
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.manager(), ResolverManager::Resolved);
    ASSERT_EQ(resolver.up("tun0", dns_), 0) << messages_.str();
    EXPECT_EQ(commands_.calls, (std::vector<std::string>{"/usr/bin/resolvectl dns tun0 10.8.0.1 fd00::1",
                                                          "/usr/bin/resolvectl domain tun0 ~. vpn.example",
                                                          "/usr/bin/resolvectl default-route tun0 yes"}));
    ASSERT_EQ(resolver.restore(), 0);
    EXPECT_EQ(commands_.calls.back(), "/usr/bin/resolvectl revert tun0");
    EXPECT_EQ(read(resolverFile()), original_);
}

TEST_F(ResolverSwitchTest, SystemdResolvedRoutesOnlyTheirDomainsToServersLimitedToThem)
{
    offerResolved();
    const PushedDns split{.servers = {"10.8.0.1"}, .routingDomains = {"corp.example"}, .answersEverything = false};
    ASSERT_EQ(resolverSwitch().up("tun1", split), 0);
    EXPECT_EQ(commands_.calls, (std::vector<std::string>{"/usr/bin/resolvectl dns tun1 10.8.0.1",
                                                          "/usr/bin/resolvectl domain tun1 ~corp.example"}));
}

TEST_F(ResolverSwitchTest, ResolvedThatRefusesLeavesNoStateBehind)
{
    offerResolved();
    commands_.status = 1;
    EXPECT_NE(resolverSwitch().up("tun0", dns_), 0);
    EXPECT_EQ(commands_.calls.back(), "/usr/bin/resolvectl revert tun0");
    EXPECT_FALSE(fs::exists(places_.stateFolder / "dns-state"));
}

TEST_F(ResolverSwitchTest, ResolvconfGetsAnEntryOfItsOwnAndLosesItAgain)
{
    write(resolverFile(), original_);
    write(root() / "sbin/resolvconf", "", fs::perms(0755));
    ResolverSwitch resolver = resolverSwitch();
    ASSERT_EQ(resolver.manager(), ResolverManager::Resolvconf);
    ASSERT_EQ(resolver.up("tun0", dns_), 0) << messages_.str();
    ASSERT_EQ(commands_.calls, (std::vector<std::string>{"/sbin/resolvconf -a tun0.tunnelry"}));
    EXPECT_EQ(commands_.inputs.front(), resolverFileText(dns_));
    ASSERT_EQ(resolver.restore(), 0);
    EXPECT_EQ(commands_.calls.back(), "/sbin/resolvconf -d tun0.tunnelry");
    EXPECT_EQ(read(resolverFile()), original_);
}

}  // namespace
}  // namespace tunnelry::dns
