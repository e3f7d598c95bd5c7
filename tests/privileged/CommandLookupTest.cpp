// The executable lookup: the executable test and the search of the command
// folder list.
#include <filesystem>

#include <gtest/gtest.h>

#include "PrivilegedFixture.h"
#include "privileged/CommandLookup.h"

namespace tunnelry::test {
namespace {

using test::PrintTo;  // table cases print as their name

// Tests isExecutableFile and findInPath on real files in a temporary folder of each test's own.
// The helper tool puts a runnable script of that name into a given folder, and the searches then
// go over lists built from such folders, some of which are never created.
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
    // Folders usually carry execute bits too, so the bits alone would not do.
    EXPECT_FALSE(isExecutableFile(dir("a")));
    EXPECT_FALSE(isExecutableFile(dir("missing")));
}

TEST_F(LookupTest, EmptyPiecesAreSkippedAndATrailingSlashIsNotDoubled)
{
    tool("second");
    // Gives "first::second/:" with full paths: a folder that does not exist, an empty piece, the
    // right folder with a slash, and another empty piece.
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
    // Becomes the working folder below, so that an empty piece read as "." would find the tool.
    tool("here");
    const fs::path previous = fs::current_path();
    fs::current_path(at("here"));
    const std::optional<std::string> found = findInPath("tool", ":" + dir("none") + ":");
    fs::current_path(previous);
    EXPECT_EQ(found, std::nullopt);
}

}  // namespace
}  // namespace tunnelry::test
