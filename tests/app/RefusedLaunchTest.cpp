// A launch whose administrator rights are refused ends the program with
// exit status 0 and nothing further: no server list request, no support
// folder, no driver command. The real program (the harness), started as an
// ordinary user with an elevation program that refuses or is dismissed, as
// pkexec is when polkit says no or the user cancels its dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "HarnessAsUser.h"
#include "TestProvider.h"
#include "TestSupport.h"

namespace tunnelry::test {
namespace {

struct RefusalCase {
    const char* name;
    const char* elevation;  // the elevation program's script
};

class RefusedLaunch : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedLaunch, EndsTheProgramWithStatusZeroAndNothingFurther)
{
    TempFolder root;
    TestProvider provider;
    provider.setReply(TestProvider::kServerListPath, "US,us.vpn.example.test\n");
    const fs::path bin = root.path() / "bin";
    const fs::path home = root.path() / "home";
    fs::create_directories(bin);
    writeFile(home / "config" / "Tunnelry" / "Tunnelry.ini", "[General]\nhasconnected=1\n");
    writeScript(bin / "elevate", GetParam().elevation);
    writeScript(bin / "chmod", "echo ran >> '" + (root.path() / "commands").string() + "'\n");

    const std::vector<std::string> command = harnessCommand(root.path(), home, {bin});
    const std::vector<std::string> environment = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "QT_QPA_PLATFORM=offscreen",
        "PATH=/usr/bin:/bin",
        "TUNNELRY_TEST_SERVICE_BASE_URL=" + provider.baseUrl(),
        "TUNNELRY_TEST_CA_BUNDLE=" + provider.caBundlePath(),
        "TUNNELRY_TEST_COMMAND_SEARCH_LIST=" + bin.string(),
        "TUNNELRY_TEST_ELEVATION_PROGRAM=" + (bin / "elevate").string(),
    };
    ChildProcess run(command, environment, root.path() / "stderr");
    EXPECT_EQ(run.waitFor(std::chrono::seconds(60)), 0) << readFile(root.path() / "stderr");

    EXPECT_TRUE(provider.requests().empty()) << "no server list request";
    EXPECT_FALSE(fs::exists(home / "data" / "Tunnelry")) << "no support folder";
    EXPECT_FALSE(fs::exists(root.path() / "commands")) << "no driver command";
    const std::string errors = readFile(root.path() / "stderr");
    EXPECT_EQ(errors.find("docs dir"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Auth Status"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Elevation, RefusedLaunch,
                         ::testing::Values(RefusalCase{"Refused", "exit 127\n"},
                                           RefusalCase{"Dismissed", "exit 126\n"},
                                           RefusalCase{"RefusedInPkexecsWords",
                                                       "echo 'Error executing command as another user: Not "
                                                       "authorized' >&2\nprintf '\\nThis incident has been "
                                                       "reported.\\n' >&2\nexit 127\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunnelry::test
