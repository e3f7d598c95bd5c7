// The driver installation sequence of the launch, through stub commands
// found in the test's own command folder; as root, with the real chmod and
// chown on a bundle in the test's folder.
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "driver/tools/KextTool.h"

namespace tunnelry::test {
namespace {

// A stub that appends its name and each argument, tab-separated, as a line
// to the record, and then runs the rest of its script.
void writeRecordingStub(TestPlatform& platform, const std::string& name, const std::string& then = {})
{
    const fs::path record = platform.root() / "argv";
    platform.writeStub(name, "{ printf '%s' '" + name + "'; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; echo; } >> '" +
                                 record.string() + "'\n" + then);
}

std::vector<std::string> recordedVectors(const TestPlatform& platform)
{
    std::vector<std::string> lines;
    std::istringstream record(readFile(platform.root() / "argv"));
    for (std::string line; std::getline(record, line);)
        lines.push_back(line);
    return lines;
}

// A support folder name with a space: the bundle's path must travel as one
// argument.
void supportFolderWithSpace(Config& config)
{
    config.supportFolderName = "Tunnelry Driver";
}

TEST(DriverInstallation, RunsTheFourVectorsInOrderWithTheBundleLast)
{
    TestApp t(supportFolderWithSpace);
    for (const char* name : {"chmod", "chown", "kextunload", "kextload"})
        writeRecordingStub(t.platform, name);

    t.launch();

    // No package could be fetched, so there is no bundle; all four run anyway.
    const std::string kext = t.app->kextPath();
    EXPECT_EQ(kext, (t.platform.folders->support / "Tunnelry Driver" / "tun.kext").string());
    EXPECT_EQ(recordedVectors(t.platform), (std::vector<std::string>{
                                               "chmod\t-R\t755\t" + kext,
                                               "chown\t-R\troot:root\t" + kext,
                                               "kextunload\t" + kext,
                                               "kextload\t" + kext,
                                           }));
    EXPECT_TRUE(t.platform.log.contains("Loading " + kext));
}

TEST(DriverInstallation, ACommandNotFoundDoesNotStopTheSequence)
{
    TestApp t;
    for (const char* name : {"chmod", "chown", "kextload"})
        writeRecordingStub(t.platform, name);

    t.launch();

    const std::string kext = t.app->kextPath();
    EXPECT_EQ(recordedVectors(t.platform), (std::vector<std::string>{
                                               "chmod\t-R\t755\t" + kext,
                                               "chown\t-R\troot:root\t" + kext,
                                               "kextload\t" + kext,
                                           }));
    EXPECT_NE(t.platform.standardError->text().find("Unable to find kextunload\n"), std::string::npos);
}

TEST(DriverInstallation, ABundleReplacedByALinkIsNotTouched)
{
    TestApp t;
    for (const char* name : {"chmod", "chown", "kextunload", "kextload"})
        writeRecordingStub(t.platform, name);
    const fs::path target = t.platform.root() / "elsewhere";
    fs::create_directories(target);
    AppDelegateTestAccess::computePaths(*t.app);
    fs::create_directories(fs::path(t.app->kextPath()).parent_path());
    fs::create_directory_symlink(target, t.app->kextPath());

    t.launch();

    EXPECT_TRUE(recordedVectors(t.platform).empty());
    EXPECT_TRUE(t.platform.log.contains("Driver bundle not installed: it is a symbolic link"));
    EXPECT_EQ(t.app->statusLabel()->stringValue(), "Ready") << "the launch goes on";
}

TEST(DriverInstallation, LeavesTheBundleOwnedByRootWithMode755Throughout)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a bundle's owner to root needs root: run as root to test it";
    TestApp t;
    for (const char* name : {"chmod", "chown"})
        writeRecordingStub(t.platform, name, std::string("exec ") + (fs::exists("/usr/bin/" + std::string(name))
                                                                          ? "/usr/bin/"
                                                                          : "/bin/") +
                                                 name + " \"$@\"\n");
    for (const char* name : {"kextunload", "kextload"})
        writeRecordingStub(t.platform, name);

    // A bundle as a user's extraction leaves it: the user's, modes of all kinds.
    const fs::path bundle = t.platform.folders->support / "Tunnelry" / "tun.kext";
    writeFile(bundle / "Contents/Info.plist",
              "<plist><dict><key>CFBundleExecutable</key><string>tun</string></dict></plist>");
    writeFile(bundle / "Contents/MacOS/tun", "module");
    writeFile(bundle / "Contents/Resources/notes.txt", "notes");
    const std::vector<std::pair<fs::path, mode_t>> modes = {
        {bundle, 0777}, {bundle / "Contents", 0700}, {bundle / "Contents/Info.plist", 0666},
        {bundle / "Contents/MacOS/tun", 0600}, {bundle / "Contents/Resources", 0750},
        {bundle / "Contents/Resources/notes.txt", 0604}};
    for (const auto& [path, mode] : modes) {
        ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    t.launch();

    std::vector<fs::path> everything{bundle};
    for (const auto& entry : fs::recursive_directory_iterator(bundle))
        everything.push_back(entry.path());
    EXPECT_EQ(everything.size(), 7u);
    for (const fs::path& path : everything) {
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_uid, 0u) << path;
        EXPECT_EQ(status.st_gid, 0u) << path;
        EXPECT_EQ(status.st_mode & 07777, 0755u) << path;
    }
    // Which is what the driver tools demand of a bundle before they load it.
    const kext::BundleCheck check = kext::checkBundle(bundle.string());
    EXPECT_EQ(check.problem, "");
    EXPECT_EQ(check.moduleName, "tun");
}

}  // namespace
}  // namespace tunnelry::test
