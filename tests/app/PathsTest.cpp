// The launch's pure helpers: path joining, the launch stamp, UTF-8 checks.
#include <gtest/gtest.h>

#include "app/Paths.h"

namespace tunnelry {
namespace {

struct JoinCase {
    const char* folder;
    const char* name;
    const char* joined;
};

class AppendPathComponent : public ::testing::TestWithParam<JoinCase> {};

TEST_P(AppendPathComponent, PutsExactlyOneSlashBetweenTheParts)
{
    EXPECT_EQ(appendPathComponent(GetParam().folder, GetParam().name), GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendPathComponent,
                         ::testing::Values(JoinCase{"/a/b", "c", "/a/b/c"}, JoinCase{"/a/b/", "c", "/a/b/c"},
                                           JoinCase{"/a/b//", "/c", "/a/b/c"}, JoinCase{"/", "c", "/c"},
                                           JoinCase{"", "c", "c"}, JoinCase{"/a", "c d", "/a/c d"}));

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

TEST(Utf8, AcceptsUtf8AndRejectsEverythingElse)
{
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("client\ndev tun\n"));
    EXPECT_TRUE(isValidUtf8("Grüße \xE2\x82\xAC \xF0\x9F\x94\x92"));
    EXPECT_FALSE(isValidUtf8("\xFF"));
    EXPECT_FALSE(isValidUtf8("\xC3"));              // cut short
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong "/"
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(isValidUtf8("ok\x80"));
}

}  // namespace
}  // namespace tunnelry
