// The pure path helpers: the launch's join, the command lookup's join and
// the launch stamp.
#include <gtest/gtest.h>

#include "app/Paths.h"
#include "platform/posix/CommandSearch.h"

namespace tunnelry {
namespace {

struct JoinCase {
    const char* name;
    const char* folder;
    const char* file;
    const char* joined;
};

class AppendPathComponentTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(AppendPathComponentTest, GivesExactlyOneSlashBetweenTheParts)
{
    EXPECT_EQ(appendPathComponent(GetParam().folder, GetParam().file), GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendPathComponentTest,
    ::testing::Values(JoinCase{"Plain", "/a/b", "c", "/a/b/c"},
                      JoinCase{"FolderEndsInSlash", "/a/b/", "c", "/a/b/c"},
                      JoinCase{"FolderEndsInTwoSlashesNameBeginsWithOne", "/a/b//", "/c", "/a/b/c"},
                      JoinCase{"Root", "/", "c", "/c"},
                      JoinCase{"EmptyFolder", "", "c", "c"},
                      JoinCase{"SpaceInName", "/a", "c d", "/a/c d"}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

// The lookup's join differs from the launch's: a folder's own trailing
// slashes stay, and an empty folder stands for the root.
class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, AddsASlashUnlessTheFolderEndsInOne)
{
    EXPECT_EQ(posix::joinPath(GetParam().folder, GetParam().file), GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPathTest,
    ::testing::Values(JoinCase{"Plain", "/usr/bin", "killall", "/usr/bin/killall"},
                      JoinCase{"FolderEndsInSlash", "/usr/bin/", "killall", "/usr/bin/killall"},
                      JoinCase{"NameStartsWithSlashes", "/usr/bin", "//killall", "/usr/bin/killall"},
                      JoinCase{"FolderEndsInTwoSlashes", "/a/b//", "/c", "/a/b//c"},
                      JoinCase{"Root", "/", "killall", "/killall"},
                      JoinCase{"EmptyFolder", "", "killall", "/killall"},
                      JoinCase{"EmptyName", "bin", "", "bin/"},
                      JoinCase{"SpaceInName", "/a", "c d", "/a/c d"}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

TEST(LaunchStamp, IsMillisecondsAsPlainDigitsRounded)
{
    EXPECT_EQ(launchStamp(787580000.1234), "787580000123");
    EXPECT_EQ(launchStamp(787580000.0006), "787580000001");
    EXPECT_EQ(launchStamp(0.0), "0");
    // Large values stay plain digits: no exponent, no decimal point.
    const std::string far = launchStamp(9.87654321e11);
    EXPECT_EQ(far.find_first_not_of("0123456789"), std::string::npos) << far;
    EXPECT_EQ(far.size(), 15u);
}

}  // namespace
}  // namespace tunnelry
