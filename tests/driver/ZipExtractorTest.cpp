// The ZIP extractor on archives written at test time. Every test checks that
// nothing appeared outside the destination.
#include "driver/ZipExtractor.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestCore.h"
#include "ZipFixture.h"

namespace tunnelry {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using test::writeZip;
using test::ZipEntry;

// root/archives holds the archives, root/up/dest is the destination (two
// levels down, so a climbing name has somewhere inside root to land), and
// root/outside holds what the tests plant outside it.
class ZipExtractorTest : public testing::Test {
protected:
    // Prepares the three folders before each test. The archives have a folder of their own so that
    // writing them does not count as something appearing outside.
    void SetUp() override
    {
        fs::create_directories(archives());
        fs::create_directories(destination());
        fs::create_directories(outside());
        writeFile(outside() / "target.txt", "outside");
        // Taken last, once everything planted is in place, as TearDown compares against this
        // record.
        plantedOutside_ = pathsOutsideDestination();
    }

    // Runs after each test, so an escaped file is noticed even where the test itself does not look
    // for one.
    void TearDown() override { EXPECT_EQ(pathsOutsideDestination(), plantedOutside_); }

    fs::path archives() const { return root_.path() / "archives"; }
    fs::path destination() const { return root_.path() / "up" / "dest"; }
    fs::path outside() const { return root_.path() / "outside"; }

    // Packs the entries and extracts them into the shared destination, which is not emptied in
    // between: a second call in the same test meets what the first one left. The counter gives
    // each archive its own name.
    ZipExtraction extract(const std::vector<ZipEntry>& entries)
    {
        const fs::path archive = archives() / ("archive" + std::to_string(++archiveCount_) + ".zip");
        writeZip(archive, entries);
        return extractZip(archive, destination());
    }

    // Every path under root apart from the destination's and the archives'.
    std::set<std::string> pathsOutsideDestination() const
    {
        std::set<std::string> paths;
        // Written with an explicit iterator because skipping a folder's contents has to be asked
        // of the iterator itself, which a range-based loop does not expose.
        for (auto it = fs::recursive_directory_iterator(root_.path()); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& path = it->path();
            if (path == destination() || path == archives()) {
                it.disable_recursion_pending();
                continue;
            }
            // The content is recorded with the path, as in "outside/target.txt:outside", so
            // overwriting a planted file is noticed as well as adding or removing one.
            paths.insert(fs::relative(path, root_.path()).string() + ":" + readFileIfRegular(path));
        }
        return paths;
    }

    static std::string readFileIfRegular(const fs::path& path)
    {
        // symlink_status looks at the link itself, so links and folders are recorded by name alone
        // and no link is read through.
        return fs::is_regular_file(fs::symlink_status(path)) ? readFile(path) : std::string();
    }

    // Adds up files under any name, so data left in a temporary file counts too.
    std::uintmax_t bytesUnderDestination() const
    {
        std::uintmax_t total = 0;
        for (const auto& entry : fs::recursive_directory_iterator(destination()))
            if (entry.is_regular_file())
                total += entry.file_size();
        return total;
    }

    // Lists folders as well as files, at every depth, so a forgotten temporary file makes a
    // comparison with the expected set fail.
    std::set<std::string> destinationContents() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(destination()))
            names.insert(fs::relative(entry.path(), destination()).string());
        return names;
    }

    test::TempFolder root_;
    std::set<std::string> plantedOutside_;
    int archiveCount_ = 0;
};

TEST_F(ZipExtractorTest, PlacesEntriesAtTheirPathsReadingBackslashesAsSlashes)
{
    // The list mixes both separators and includes empty and "." parts, which drop out:
    // "deep/./a//b/c.txt" lands at deep/a/b/c.txt. A name that ends in either separator stands for
    // a folder, so "empty\\" must not become a file.
    const ZipExtraction result = extract({
        {"tun.kext/", ""},
        {"tun.kext/Contents/Info.plist", "<plist/>"},
        {"tun.kext\\Contents\\MacOS\\tun", "module"},
        {"empty\\", ""},
        {"deep/./a//b/c.txt", "c"},
    });
    ASSERT_TRUE(result.succeeded) << result.problem;
    EXPECT_TRUE(result.problem.empty());
    EXPECT_EQ(readFile(destination() / "tun.kext/Contents/Info.plist"), "<plist/>");
    EXPECT_EQ(readFile(destination() / "tun.kext/Contents/MacOS/tun"), "module");
    EXPECT_TRUE(fs::is_directory(destination() / "empty"));
    EXPECT_EQ(readFile(destination() / "deep/a/b/c.txt"), "c");
    EXPECT_EQ(destinationContents(),
              (std::set<std::string>{"tun.kext", "tun.kext/Contents", "tun.kext/Contents/Info.plist",
                                     "tun.kext/Contents/MacOS", "tun.kext/Contents/MacOS/tun", "empty", "deep",
                                     "deep/a", "deep/a/b", "deep/a/b/c.txt"}));
}

TEST_F(ZipExtractorTest, ReplacesExistingFiles)
{
    // The old content is longer than the new one, so writing over it without truncation would
    // leave a tail. The file is also made read-only, which must not stop it from being replaced.
    writeFile(destination() / "tun.kext/Contents/Info.plist", "an older, longer property list");
    ::chmod((destination() / "tun.kext/Contents/Info.plist").c_str(), 0444);
    const ZipExtraction result = extract({{"tun.kext/Contents/Info.plist", "new"}});
    ASSERT_TRUE(result.succeeded) << result.problem;
    EXPECT_EQ(readFile(destination() / "tun.kext/Contents/Info.plist"), "new");
    EXPECT_EQ(destinationContents(),
              (std::set<std::string>{"tun.kext", "tun.kext/Contents", "tun.kext/Contents/Info.plist"}));
}

TEST_F(ZipExtractorTest, AFileNameNearTheSystemsLimitIsExtracted)
{
    // Common file systems allow 255 bytes for a name. With 250 used, a temporary name formed by
    // adding more than five characters to this one would not fit.
    const std::string longName(250, 'n');
    const ZipExtraction result = extract({{"tun.kext/" + longName, "data"}});
    ASSERT_TRUE(result.succeeded) << result.problem;
    EXPECT_EQ(readFile(destination() / "tun.kext" / longName), "data");
}

TEST_F(ZipExtractorTest, ExtractsAnInnerArchiveIntoItsFolderAndDeletesIt)
{
    const fs::path inner = archives() / "inner.zip";
    // The nested name uses a backslash and mixed case, so finding it as an archive depends on
    // reading both correctly.
    writeZip(inner, {{"tun.kext/Contents/Info.plist", "inner plist"}, {"Nested\\Deeper.Zip", ""}});
    // The inner archive holds an empty file named like an archive: it cannot
    // be opened as one, so that extraction fails and leaves it in place.
    const ZipExtraction failed = extract({{"drivers/Inner.ZIP", readFile(inner)}});
    EXPECT_FALSE(failed.succeeded);
    EXPECT_FALSE(failed.problem.empty());
    // The inner archive is deleted only after it has been extracted in full, so here it stays as
    // well.
    EXPECT_TRUE(fs::exists(destination() / "drivers/Inner.ZIP"));
    EXPECT_TRUE(fs::exists(destination() / "drivers/Nested/Deeper.Zip"));

    // Clears what the failed attempt left, so that the checks below see only the second one.
    fs::remove_all(destination() / "drivers");
    writeZip(inner, {{"tun.kext/Contents/Info.plist", "inner plist"}});
    // The entry after the inner archive shows that the outer one is carried on with once the inner
    // one is done.
    const ZipExtraction result = extract({{"drivers/Inner.ZIP", readFile(inner)}, {"after.txt", "after"}});
    ASSERT_TRUE(result.succeeded) << result.problem;
    // The inner entries land in drivers, the folder of the inner archive, and not at the top of
    // the destination.
    EXPECT_EQ(readFile(destination() / "drivers/tun.kext/Contents/Info.plist"), "inner plist");
    EXPECT_FALSE(fs::exists(destination() / "drivers/Inner.ZIP"));
    EXPECT_EQ(readFile(destination() / "after.txt"), "after");
}

TEST_F(ZipExtractorTest, EntriesBecomePlainFilesWhateverModeTheyCarry)
{
    // The modes are octal Unix modes: 0120777 marks a symbolic link, 04755 sets the set-user-ID
    // bit, and 020644 marks a character device. None of this may carry over to the disk.
    const ZipExtraction result = extract({
        {"link", "../../outside/target.txt", 0120777},
        {"setuid", "program", 04755},
        {"device", "", 020644},
    });
    ASSERT_TRUE(result.succeeded) << result.problem;
    for (const char* name : {"link", "setuid", "device"}) {
        struct stat status {};
        // lstat does not follow links, so a link created by mistake would be seen as a link and
        // not as the file it leads to.
        ASSERT_EQ(::lstat((destination() / name).c_str(), &status), 0) << name;
        EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
        EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u) << name;
    }
    // In an archive a link's target is stored as the entry's data, so it must turn up here as
    // ordinary content.
    EXPECT_EQ(readFile(destination() / "link"), "../../outside/target.txt");
}

TEST_F(ZipExtractorTest, FailsOnWhatIsNoArchive)
{
    writeFile(archives() / "page.zip", "<html>502 Bad Gateway</html>");
    EXPECT_FALSE(extractZip(archives() / "page.zip", destination()).succeeded);
    EXPECT_FALSE(extractZip(archives() / "missing.zip", destination()).succeeded);
    EXPECT_TRUE(destinationContents().empty());
}

// Names that would leave the destination. Each stands after a good entry,
// which stays: a failed extraction leaves what it had written.
class LeavingNameTest : public ZipExtractorTest, public testing::WithParamInterface<std::string> {};

TEST_P(LeavingNameTest, IsRefusedAndNothingIsWrittenOutside)
{
    std::string name = GetParam();
    // The parameters are fixed before the fixture and its temporary folder exist, so ROOT holds
    // the place of the real absolute path until now.
    if (name.starts_with("ROOT"))
        name.replace(0, 4, root_.path().string());
    const ZipExtraction result = extract({{"first.txt", "first"}, {name, "escaped"}, {"last.txt", "last"}});
    EXPECT_FALSE(result.succeeded);
    EXPECT_FALSE(result.problem.empty());
    EXPECT_EQ(readFile(destination() / "first.txt"), "first");
    // Extraction follows the order of the archive and stops at the first refused name, so the last
    // entry is not reached.
    EXPECT_FALSE(fs::exists(destination() / "last.txt"));
}

// The names climb with either separator, directly or after first going down:
// "a/b/../../../escaped.txt" goes two levels in and three out, which ends one above the
// destination. "..\\..\\outside\\target.txt" leads from up/dest to the planted file, where
// TearDown would notice the changed content. The others are absolute paths or name no file at all.
INSTANTIATE_TEST_SUITE_P(
    ZipExtractor, LeavingNameTest,
    testing::Values("../escaped.txt", "../../escaped.txt", "a/../../escaped.txt", "a/b/../../../escaped.txt",
                    "..\\escaped.txt", "a\\..\\..\\escaped.txt", "..\\..\\outside\\target.txt", "../", "..",
                    "ROOT/outside/abs.txt", "ROOT\\outside\\abs.txt", "\\outside\\abs.txt", "/"));

TEST_F(ZipExtractorTest, NeverFollowsALinkOnDisk)
{
    fs::create_directory_symlink(outside(), destination() / "evil");
    // A relative link is resolved from the folder it lies in, so two levels up from up/dest it
    // also reaches root/outside.
    fs::create_directory_symlink("../../outside", destination() / "relative");
    fs::create_symlink(outside() / "target.txt", destination() / "file.txt");
    // A hard link shares its data with the file outside. Writing into it in place would change
    // target.txt, so the extractor has to put a new file there instead.
    fs::create_hard_link(outside() / "target.txt", destination() / "hard.txt");
    plantedOutside_ = pathsOutsideDestination();

    // A link or hard link at an entry's own name is replaced by a plain file.
    const ZipExtraction replaced = extract({{"file.txt", "new file"}, {"hard.txt", "new hard"}});
    ASSERT_TRUE(replaced.succeeded) << replaced.problem;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination() / "file.txt")));
    EXPECT_EQ(readFile(destination() / "file.txt"), "new file");
    EXPECT_EQ(readFile(destination() / "hard.txt"), "new hard");

    // A link on the way to an entry is refused, whichever separator names it.
    for (const char* name : {"evil/x.txt", "evil\\x.txt", "evil/", "relative/deeper/x.txt", "evil/new.zip"}) {
        const ZipExtraction result = extract({{name, "through the link"}});
        // The cases cover a file, a folder entry, a deeper path and a nested archive, since each
        // could reach the disk in its own way.
        EXPECT_FALSE(result.succeeded) << name;
    }
    // The folder entry "evil/" must not have replaced the link by a real folder either.
    EXPECT_TRUE(fs::is_symlink(destination() / "evil"));
}

TEST_F(ZipExtractorTest, AFileInTheWayOfAFolderFails)
{
    writeFile(destination() / "tun.kext", "a file");
    // The same file stands in the way twice: first as a parent of the entry, then as the folder
    // entry itself.
    EXPECT_FALSE(extract({{"tun.kext/Contents/Info.plist", "plist"}}).succeeded);
    EXPECT_FALSE(extract({{"tun.kext/", ""}}).succeeded);
    fs::create_directories(destination() / "folder");
    // The reverse case: a folder is not replaced by a file, unlike an existing file or link.
    EXPECT_FALSE(extract({{"folder", "a file where a folder is"}}).succeeded);
    EXPECT_EQ(readFile(destination() / "tun.kext"), "a file");
}

TEST_F(ZipExtractorTest, StopsAnArchiveThatExpandsFarBeyondItsSize)
{
    // 32 << 20 is 33,554,432 bytes of a single value, which compresses to a tiny fraction of that.
    const ZipExtraction result = extract({{"zeros", std::string(32u << 20, '\0')}});
    EXPECT_FALSE(result.succeeded);
    EXPECT_FALSE(fs::exists(destination() / "zeros"));
    // The file's absence under its own name is not enough, as the data could remain under another.
    // The sum over all files has to stay below 4 MiB.
    EXPECT_LT(bytesUnderDestination(), 4u << 20);
}

TEST_F(ZipExtractorTest, StopsAnArchiveWithTooManyEntries)
{
    std::vector<ZipEntry> entries;
    // Creates f0 to f10000, which are 10,001 empty entries, so their number alone must cause the
    // refusal and not their size.
    for (int i = 0; i < 10001; ++i)
        entries.push_back({"f" + std::to_string(i), ""});
    EXPECT_FALSE(extract(entries).succeeded);
    // Not even the first entries are written, unlike with a bad name, where the good ones before
    // it stay.
    EXPECT_TRUE(destinationContents().empty());
}

TEST_F(ZipExtractorTest, CountsEntriesAndBytesOfInnerArchivesToo)
{
    std::vector<ZipEntry> innerEntries;
    for (int i = 0; i < 6000; ++i)
        innerEntries.push_back({"f" + std::to_string(i), ""});
    writeZip(archives() / "inner.zip", innerEntries);
    const std::string inner = readFile(archives() / "inner.zip");
    // Each inner archive has 6000 entries, fewer than the number refused above, but the two
    // together have 12,000. Only a count shared by the whole extraction can stop this.
    EXPECT_FALSE(extract({{"a/inner.zip", inner}, {"b/inner.zip", inner}}).succeeded);
    // f5999 is the last entry of the second archive, so its absence shows that the limit was met
    // before that archive was finished.
    EXPECT_FALSE(fs::exists(destination() / "b/f5999"));
}

TEST_F(ZipExtractorTest, FollowsNestedArchivesOnlyFourDeep)
{
    std::string archive;
    writeZip(archives() / "level.zip", {{"bottom.txt", "bottom"}});
    for (int level = 5; level >= 1; --level) {
        // The previous archive has to be read before the next line writes the new one to the same
        // path. The first round wraps the archive with bottom.txt as level5.zip, and the last one
        // wraps everything as level1.zip.
        archive = readFile(archives() / "level.zip");
        writeZip(archives() / "level.zip", {{"level" + std::to_string(level) + ".zip", archive}});
    }
    // The outermost holds level1.zip, which holds level2.zip, and so on to
    // level5.zip, which would be a fifth level of nesting.
    const ZipExtraction result = extractZip(archives() / "level.zip", destination());
    EXPECT_FALSE(result.succeeded);
    // The fifth archive is still written out as a file, since it is an entry of the fourth, but it
    // is not opened, so bottom.txt does not appear.
    EXPECT_TRUE(fs::exists(destination() / "level5.zip"));
    EXPECT_FALSE(fs::exists(destination() / "bottom.txt"));
}

}  // namespace
}  // namespace tunnelry
