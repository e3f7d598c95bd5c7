// The launch's pure helpers: path joining and the launch stamp.
#include <gtest/gtest.h>

#include "app/Paths.h"

namespace tunnelry {
namespace {

struct JoinCase {
    const char* name;
    const char* folder;
    const char* file;
    const char* joined;
};

class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, GivesExactlyOneSlashBetweenTheParts)
{
    EXPECT_EQ(joinPath(GetParam().folder, GetParam().file), GetParam().joined);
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
