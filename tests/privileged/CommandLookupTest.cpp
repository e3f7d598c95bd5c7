// The executable lookup: path joining, the executable test and the search
// of the command folder list.
#include <filesystem>

#include <gtest/gtest.h>

#include "PrivilegedFixture.h"
#include "privileged/CommandLookup.h"

namespace tunnelry::test {
namespace {

using test::PrintTo;  // table cases print as their name

struct JoinCase {
    const char* name;
    const char* directory;
    const char* file;
    const char* joined;
};

class JoinPathTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, GivesExactlyOneSlashBetweenTheParts)
{
    EXPECT_EQ(joinPath(GetParam().directory, GetParam().file), GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinPathTest,
                         testing::Values(JoinCase{"Plain", "/usr/bin", "killall", "/usr/bin/killall"},
                                         JoinCase{"FolderEndsInSlash", "/usr/bin/", "killall", "/usr/bin/killall"},
                                         JoinCase{"NameStartsWithSlashes", "/usr/bin", "//killall", "/usr/bin/killall"},
                                         JoinCase{"Root", "/", "killall", "/killall"},
                                         JoinCase{"EmptyFolder", "", "killall", "/killall"},
                                         JoinCase{"EmptyName", "bin", "", "bin/"}),
                         [](const testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

class LookupTest : public testing::Test {
protected:
    std::string tool(const std::string& folder) { return writeScript(at(folder) / "tool", "exit 0"); }
    fs::path at(const std::string& name) const { return folder_.path() / name; }
    std::string dir(const std::string& name) const { return at(name).string(); }
    TempFolder folder_;
};

TEST_F(LookupTest, OnlyRegularExecutableFilesCount)
{
    const std::string executable = tool("a");
    const std::string plain = writeFile(at("a/plain"), "data", 0644);
    fs::create_symlink(executable, at("link"));

    EXPECT_TRUE(isExecutableFile(executable));
    EXPECT_TRUE(isExecutableFile(dir("link")));
    EXPECT_FALSE(isExecutableFile(plain));
    EXPECT_FALSE(isExecutableFile(dir("a")));
    EXPECT_FALSE(isExecutableFile(dir("missing")));
}

TEST_F(LookupTest, EmptyPiecesAreSkippedAndATrailingSlashIsNotDoubled)
{
    tool("second");
    const std::string list = dir("first") + "::" + dir("second") + "/:";
    EXPECT_EQ(findInPath("tool", list), dir("second") + "/tool");
}

TEST_F(LookupTest, FirstListedFolderWins)
{
    tool("first");
    tool("second");
    EXPECT_EQ(findInPath("tool", dir("first") + ":" + dir("second")), dir("first") + "/tool");
    EXPECT_EQ(findInPath("tool", dir("second") + ":" + dir("first")), dir("second") + "/tool");
}

TEST_F(LookupTest, AnEmptyPieceIsNotTheCurrentFolder)
{
    tool("here");
    const fs::path previous = fs::current_path();
    fs::current_path(at("here"));
    const std::optional<std::string> found = findInPath("tool", ":" + dir("none") + ":");
    fs::current_path(previous);
    EXPECT_EQ(found, std::nullopt);
}

}  // namespace
}  // namespace tunnelry::test
