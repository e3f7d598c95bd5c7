// An installed program's configuration: the window's edits kept in the
// user's own file while they differ from the installation's text, which
// the window shows, and OpenVPN reads, while the user keeps none.

#include <QStandardPaths>
#include <sys/stat.h>

#include "TunnelFixture.h"
#include "platform/linux/QtStrings.h"
#include "platform/linux/XdgFolders.h"

namespace tunnelry::test {
namespace {

constexpr const char* kInstalled = "client\ndev tun\nverb 3\n";

// The installation's resources are not the user's to write; its
// configuration lies in a folder of its own beside the user's.
class InstalledConfiguration : public TunnelTest {
protected:
    void SetUp() override
    {
        platform.folders->userConfiguration = platform.root() / "config";
        writeFile(installed(), kInstalled);
        TunnelTest::SetUp();
    }

    fs::path installed() const { return platform.folders->resources / "client.conf"; }
    fs::path users() const { return platform.root() / "config" / "Tunnelry" / "client.conf"; }

    void launchOnly()
    {
        app->applicationWillFinishLaunching();
        app->applicationDidFinishLaunching();
    }
};

TEST_F(InstalledConfiguration, ShowsTheInstallationsTextWhileTheUserKeepsNone)
{
    launchOnly();
    EXPECT_EQ(app->configPath(), users().string());
    EXPECT_EQ(app->configUi()->string(), kInstalled);
    EXPECT_FALSE(fs::exists(users()));
}

TEST_F(InstalledConfiguration, ShowsTheUsersOwnTextWhenThereIsOne)
{
    writeFile(users(), "client\nverb 4\n");
    launchOnly();
    EXPECT_EQ(app->configUi()->string(), "client\nverb 4\n");
}

struct KeptCase {
    const char* name;
    std::string usersBefore;  // the user's file before the press; empty: none
    std::string text;         // in the window at the press
    bool kept;                // whether the user's file holds text afterwards, else it is gone
};

void PrintTo(const KeptCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConfigurationAtConnect : public InstalledConfiguration, public testing::WithParamInterface<KeptCase> {};

TEST_P(ConfigurationAtConnect, KeepsTheUsersTextOnlyWhileItDiffersFromTheInstallations)
{
    const KeptCase& c = GetParam();
    if (!c.usersBefore.empty())
        writeFile(users(), c.usersBefore);
    installOpenVpn(OpenVpnStub::EndsAtOnce);
    launchOnly();
    fill("de.vpn.example.test", "alice", "s3cret");
    app->configUi()->setString(c.text);
    platform.log.clear();
    press();
    ASSERT_TRUE(waitUntil([this] { return openVpnArguments().size() == 8; }));
    EXPECT_EQ(openVpnArguments()[5], users().string());
    EXPECT_FALSE(platform.log.contains("Error writing config"));
    EXPECT_EQ(readFile(installed()), kInstalled);
    if (c.kept) {
        EXPECT_EQ(readFile(users()), c.text);
        struct stat folder {};
        ASSERT_EQ(::stat(users().parent_path().c_str(), &folder), 0);
        if (c.usersBefore.empty())
            EXPECT_EQ(folder.st_mode & 0777, 0700u);
    } else {
        EXPECT_FALSE(fs::exists(users()));
    }
    waitUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(
    Presses, ConfigurationAtConnect,
    testing::Values(KeptCase{"AnEditIsKeptInAFolderOfTheUsersOwn", "", "client\ndev tun\nverb 4\n", true},
                    KeptCase{"AnotherEditReplacesTheKeptOne", "client\nverb 5\n", "client\nverb 6\n", true},
                    KeptCase{"TheInstallationsTextAgainRemovesTheUsersFile", "client\nverb 5\n", kInstalled, false},
                    KeptCase{"TheInstallationsTextUnchangedKeepsNone", "", kInstalled, false}),
    [](const testing::TestParamInfo<KeptCase>& info) { return info.param.name; });

TEST(XdgFolderLayout, KeepsTheUsersConfigurationApartOnlyForAnInstallation)
{
    EXPECT_EQ(platform::XdgFolders("/opt/x/share/tunnelry").userConfigurationFolder(),
              platform::fromQString(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
    EXPECT_FALSE(platform::XdgFolders("/opt/x/share/tunnelry").userConfigurationFolder().empty());
    EXPECT_EQ(platform::XdgFolders("/home/u/tunnelry/build/test/resources").userConfigurationFolder(), "");
}

}  // namespace
}  // namespace tunnelry::test
