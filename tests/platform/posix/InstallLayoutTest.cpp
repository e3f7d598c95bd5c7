// Where each binary and resource lies under an installation's or the build
// tree's prefix, as the program, the desktop companion and the root helper
// ask for them.
#include <string>

#include <gtest/gtest.h>

#include "TestCore.h"
#include "platform/posix/InstallLayout.h"

namespace tunnelry::test {
namespace {

struct LayoutCase {
    const char* name;
    const char* resourcesFolder;  // made under the prefix; nullptr: none
    const char* openvpn;          // expected, under the prefix
};

class InstallLayoutUnderPrefix : public testing::TestWithParam<LayoutCase> {};

TEST_P(InstallLayoutUnderPrefix, PutsTheRootSideInLibexecAndOpenVpnAmongTheResources)
{
    const LayoutCase& layout = GetParam();
    TempFolder prefix;
    if (layout.resourcesFolder)
        fs::create_directories(prefix.path() / layout.resourcesFolder);
    const std::string under = prefix.path().string();

    EXPECT_EQ(posix::helperPathUnder(under), under + "/libexec/tunnelry/tunnelry-helper");
    EXPECT_EQ(posix::nameServerScriptUnder(under), under + "/libexec/tunnelry/tunnelry-dns");
    EXPECT_EQ(posix::openvpnPathUnder(under), under + "/" + layout.openvpn);
}

INSTANTIATE_TEST_SUITE_P(Trees, InstallLayoutUnderPrefix,
                         testing::Values(LayoutCase{"Installed", "share/tunnelry", "share/tunnelry/openvpn"},
                                         LayoutCase{"BuildTree", "resources", "resources/openvpn"},
                                         LayoutCase{"NeitherYet", nullptr, "resources/openvpn"}),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(InstallLayout, AnUnknownPrefixNamesNoBinary)
{
    EXPECT_EQ(posix::helperPathUnder(""), "");
    EXPECT_EQ(posix::nameServerScriptUnder(""), "");
    EXPECT_EQ(posix::openvpnPathUnder(""), "");
}

}  // namespace
}  // namespace tunnelry::test
