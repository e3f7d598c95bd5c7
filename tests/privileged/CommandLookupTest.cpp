// The executable lookup: path joining, the executable test and the search
// of the command folder list.
#include <filesystem>

#include <gtest/gtest.h>

#include "TestDoubles.h"
#include "privileged/CommandLookup.h"

namespace tunnelry::test {
namespace {

struct JoinCase {
    const char* label;
    const char* directory;
    const char* name;
    const char* joined;
};

class JoinPathTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, GivesExactlyOneSlashBetweenTheParts)
{
    EXPECT_EQ(joinPath(GetParam().directory, GetParam().name), GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinPathTest,
                         testing::Values(JoinCase{"Plain", "/usr/bin", "killall", "/usr/bin/killall"},
                                         JoinCase{"FolderEndsInSlash", "/usr/bin/", "killall", "/usr/bin/killall"},
                                         JoinCase{"NameStartsWithSlashes", "/usr/bin", "//killall", "/usr/bin/killall"},
                                         JoinCase{"Root", "/", "killall", "/killall"},
                                         JoinCase{"EmptyFolder", "", "killall", "/killall"},
                                         JoinCase{"EmptyName", "bin", "", "bin/"}),
                         [](const testing::TestParamInfo<JoinCase>& info) { return info.param.label; });

class LookupTest : public testing::Test {
protected:
    std::string tool(const std::string& folder) { return folder_.script(folder + "/tool", "exit 0"); }
    TempFolder folder_;
};

TEST_F(LookupTest, OnlyRegularExecutableFilesCount)
{
    const std::string executable = tool("a");
    const std::string plain = folder_.write("a/plain", "data", 0644);
    std::filesystem::create_symlink(executable, folder_ / "link");

    EXPECT_TRUE(isExecutableFile(executable));
    EXPECT_TRUE(isExecutableFile(folder_ / "link"));
    EXPECT_FALSE(isExecutableFile(plain));
    EXPECT_FALSE(isExecutableFile(folder_ / "a"));
    EXPECT_FALSE(isExecutableFile(folder_ / "missing"));
}

TEST_F(LookupTest, EmptyPiecesAreSkippedAndATrailingSlashIsNotDoubled)
{
    tool("second");
    const std::string list = (folder_ / "first") + "::" + (folder_ / "second") + "/:";
    EXPECT_EQ(findInPath("tool", list), (folder_ / "second") + "/tool");
}

TEST_F(LookupTest, FirstListedFolderWins)
{
    tool("first");
    tool("second");
    EXPECT_EQ(findInPath("tool", (folder_ / "first") + ":" + (folder_ / "second")), (folder_ / "first") + "/tool");
    EXPECT_EQ(findInPath("tool", (folder_ / "second") + ":" + (folder_ / "first")), (folder_ / "second") + "/tool");
}

TEST_F(LookupTest, AnEmptyPieceIsNotTheCurrentFolder)
{
    tool("here");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder_ / "here");
    const std::optional<std::string> found = findInPath("tool", ":" + (folder_ / "none") + ":");
    std::filesystem::current_path(previous);
    EXPECT_EQ(found, std::nullopt);
}

}  // namespace
}  // namespace tunnelry::test
