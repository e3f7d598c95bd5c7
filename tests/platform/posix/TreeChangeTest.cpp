// chmod -R and chown -R as the root side does them on the driver bundle:
// everything below the path is changed, and nothing that a link or a second
// name could lead to outside it.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestCore.h"
#include "platform/posix/TreeChange.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::test {
namespace {

using posix::TreeChange;

// Builds a small tree of folders and files in a temporary folder, runs posix::changeTree on a
// path, and checks the returned status, the modes or owners on disk and the error text. Where a
// refusal is expected, the tests also look at an entry that must have kept its old mode. The
// change helper sends the error text to a file that it empties at each call, so errors() speaks
// for the latest call alone.
mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // The mask drops the file type bits, so a regular file's 0100755 compares equal to 0755. A
    // path that lstat cannot read leaves the zeroed struct and gives 0.
    return status.st_mode & 07777;
}

uid_t ownerOf(const fs::path& path)
{
    // lstat reads a link itself and not its target, which lets the owner test check the two
    // separately.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_uid;
}

class TreeChangeTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(at("tree/Contents/MacOS"));
        writeFile(at("tree/Contents/Info.plist"), "plist", 0600);
        writeFile(at("tree/Contents/MacOS/tun"), "driver", 0640);
        // This file lies beside the tree. The tests point links and a second name at it, and its
        // 0600 shows whether a change got out.
        writeFile(at("outside"), "not the tree's", 0600);
        ::chmod(at("tree/Contents/MacOS").c_str(), 0700);
    }

    int change(const fs::path& path, mode_t mode = 0755, std::optional<uid_t> folderOwner = std::nullopt)
    {
        errors_ = folder_.path() / "errors";
        // Truncating keeps a refusal from an earlier call out of the next comparison, as in the
        // loop over two wrong owners.
        UniqueFd err(::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        return posix::changeTree(path, {.kind = TreeChange::Kind::Modes, .mode = mode, .folderOwner = folderOwner},
                                 "chmod", err.get());
    }

    std::string errors() const
    {
        return readFile(errors_);
    }

    fs::path at(const std::string& part) const { return folder_.path() / part; }

    TempFolder folder_;
    fs::path errors_;
};

TEST_F(TreeChangeTest, ModesReachEveryFolderAndFileOfTheTree)
{
    EXPECT_EQ(change(at("tree")), 0) << errors();
    for (const char* part : {"tree", "tree/Contents", "tree/Contents/MacOS", "tree/Contents/Info.plist",
                             "tree/Contents/MacOS/tun"})
        EXPECT_EQ(modeOf(at(part)), 0755u) << part;
    EXPECT_EQ(errors(), "");
}

TEST_F(TreeChangeTest, ALinkInTheTreeIsLeftAloneAndNotFollowed)
{
    fs::create_symlink(at("outside"), at("tree/Contents/link"));
    EXPECT_EQ(change(at("tree")), 0) << errors();
    EXPECT_EQ(modeOf(at("outside")), 0600u);
    // The changed file shows that the link did not stop the work on the rest of the tree.
    EXPECT_EQ(modeOf(at("tree/Contents/Info.plist")), 0755u);
}

TEST_F(TreeChangeTest, ThePathAsALinkIsRefused)
{
    fs::create_directory(at("elsewhere"));
    ::chmod(at("elsewhere").c_str(), 0700);
    fs::create_symlink(at("elsewhere"), at("link.kext"));
    EXPECT_EQ(change(at("link.kext")), 1);
    EXPECT_EQ(modeOf(at("elsewhere")), 0700u);
    EXPECT_EQ(errors(), "chmod: refusing '" + at("link.kext").string() + "': it is a link\n");
}

TEST_F(TreeChangeTest, ALinkInAFolderOfThePathIsRefused)
{
    // Contents is a real folder here, and only the part before it is a link, so a check of the
    // last part alone would miss it.
    fs::create_symlink(at("tree"), at("support"));
    EXPECT_EQ(change(at("support/Contents")), 1);
    EXPECT_EQ(modeOf(at("tree/Contents/MacOS")), 0700u);
    EXPECT_EQ(errors(), "chmod: refusing '" + at("support/Contents").string() + "': a part of the path is a link\n");
}

TEST_F(TreeChangeTest, AFileWithASecondNameOutsideTheTreeIsRefused)
{
    // Both names share one inode, so a mode set through the name in the tree would also show on
    // the file outside.
    fs::create_hard_link(at("outside"), at("tree/Contents/hard"));
    EXPECT_EQ(change(at("tree")), 1);
    EXPECT_EQ(modeOf(at("outside")), 0600u);
    EXPECT_NE(errors().find("the file has other names"), std::string::npos) << errors();
    // The rest of the tree is still done.
    EXPECT_EQ(modeOf(at("tree/Contents/MacOS/tun")), 0755u);
}

TEST_F(TreeChangeTest, NoTreeIsOneLineAndAFailure)
{
    EXPECT_EQ(change(at("missing.kext")), 1);
    EXPECT_EQ(errors(), "chmod: cannot access '" + at("missing.kext").string() + "': No such file or directory\n");
}

TEST_F(TreeChangeTest, ATreeIsChangedOnlyWhileItsFolderIsTheUsers)
{
    // As root the test's folder becomes an ordinary user's, as a support
    // folder is; root itself is never "the user".
    constexpr uid_t kUser = 61873;
    if (::geteuid() == 0)
        ::chown(folder_.path().c_str(), kUser, kUser);
    const uid_t user = ::geteuid() == 0 ? kUser : ::geteuid();
    // Run as user 1000, for example, this tries 1001 and 0, and both must be refused before 1000
    // is accepted below.
    for (const uid_t other : {user + 1, uid_t{0}}) {
        EXPECT_EQ(change(at("tree"), 0755, other), 1);
        EXPECT_EQ(modeOf(at("tree/Contents/MacOS")), 0700u);
        EXPECT_EQ(errors(), "chmod: refusing '" + at("tree").string() + "': it lies in a folder that is not the user's\n");
    }
    EXPECT_EQ(change(at("tree"), 0755, user), 0) << errors();
    EXPECT_EQ(modeOf(at("tree/Contents/MacOS")), 0755u);
}

TEST_F(TreeChangeTest, OwnerReachesEveryEntryButNotALinksTarget)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: gives the tree to another owner";
    fs::create_symlink(at("outside"), at("tree/Contents/link"));
    constexpr uid_t kOwner = 61874;
    EXPECT_EQ(posix::changeTree(at("tree"), {.kind = TreeChange::Kind::Owner, .owner = kOwner, .group = kOwner},
                                "chown", STDERR_FILENO),
              0);
    for (const char* part : {"tree", "tree/Contents", "tree/Contents/MacOS/tun"})
        EXPECT_EQ(ownerOf(at(part)), kOwner) << part;
    // The test got past the skip, so geteuid() is 0 here: the target and the link itself must
    // still be root's.
    EXPECT_EQ(ownerOf(at("outside")), ::geteuid());
    EXPECT_EQ(ownerOf(at("tree/Contents/link")), ::geteuid());
}

}  // namespace
}  // namespace tunnelry::test
