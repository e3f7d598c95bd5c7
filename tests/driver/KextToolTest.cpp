// The driver tools against a stand-in kernel: a sysfs folder, a tun device
// file and a modprobe that records its arguments. No test loads or unloads a
// real kernel module: the real tools are only run on bundles they refuse.
#include "driver/tools/KextTool.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestCore.h"

namespace tunnelry::kext {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// --- The property list -----------------------------------------------------

constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// Puts the given entries at the top level of the one dictionary. They are not checked or escaped,
// so a case can pass comments, nested dictionaries or CDATA as they are.
std::string plistWith(const std::string& dictionary)
{
    return std::string(kHeader) + "<plist version=\"1.0\">\n<dict>\n" + dictionary + "</dict>\n</plist>\n";
}

struct PlistCase {
    const char* what;
    std::string xml;
    // No value means the reader must give no answer. An empty string is a different result: the
    // empty <string/> element is expected to read as "".
    std::optional<std::string> executable;
    // GoogleTest finds this by argument-dependent lookup and prints the case's short name in place
    // of the struct's contents.
    friend void PrintTo(const PlistCase& c, std::ostream* os) { *os << c.what; }
};

class PlistTest : public testing::TestWithParam<PlistCase> {};

TEST_P(PlistTest, ReadsTheTopLevelBundleExecutable)
{
    EXPECT_EQ(bundleExecutableFromPlist(GetParam().xml), GetParam().executable) << GetParam().what;
}

// In the second case a nested dictionary names "inner" ahead of the outer "tun", so a plain search
// for the first matching key would give the wrong answer. The cases that do not use plistWith need
// a prolog, a missing close or a wrong close that it cannot produce.
INSTANTIATE_TEST_SUITE_P(
    KextTool, PlistTest,
    testing::Values(
        PlistCase{"plain", plistWith("\t<key>CFBundleExecutable</key>\n\t<string>tun</string>\n"), "tun"},
        PlistCase{"among other keys, a comment between key and value",
                  plistWith("<key>CFBundleIdentifier</key><string>foo.tun</string>\n"
                            "<key>IOKitPersonalities</key><dict><key>CFBundleExecutable</key><string>inner</string>"
                            "</dict>\n<key>CFBundleExecutable</key><!-- the module --><string>tun</string>\n"
                            "<key>OSBundleLibraries</key><array><string>a</string></array>"),
                  "tun"},
        PlistCase{"empty string", plistWith("<key>CFBundleExecutable</key><string/>"), ""},
        PlistCase{"no such key", plistWith("<key>CFBundleName</key><string>tun</string>"), std::nullopt},
        PlistCase{"only in a nested dictionary",
                  plistWith("<key>Inner</key><dict><key>CFBundleExecutable</key><string>tun</string></dict>"),
                  std::nullopt},
        PlistCase{"only inside a comment", plistWith("<!-- <key>CFBundleExecutable</key><string>tun</string> -->"),
                  std::nullopt},
        PlistCase{"named twice",
                  plistWith("<key>CFBundleExecutable</key><string>tun</string>"
                            "<key>CFBundleExecutable</key><string>other</string>"),
                  std::nullopt},
        PlistCase{"value not a string", plistWith("<key>CFBundleExecutable</key><integer>1</integer>"),
                  std::nullopt},
        PlistCase{"CDATA value", plistWith("<key>CFBundleExecutable</key><string><![CDATA[tun]]></string>"),
                  std::nullopt},
        PlistCase{"DOCTYPE with an internal subset",
                  "<!DOCTYPE plist [<!ENTITY x \"tun\">]><plist><dict><key>CFBundleExecutable</key>"
                  "<string>tun</string></dict></plist>",
                  std::nullopt},
        PlistCase{"unclosed dictionary", std::string(kHeader) + "<plist><dict><key>CFBundleExecutable</key>"
                                                                "<string>tun</string>",
                  std::nullopt},
        PlistCase{"mismatched close", "<plist><dict><key>CFBundleExecutable</key><string>tun</string></array></plist>",
                  std::nullopt},
        PlistCase{"not XML", "CFBundleExecutable = tun;", std::nullopt}));

TEST(KextToolTest, ModuleNamesFollowModprobeSyntax)
{
    for (const char* good : {"tun", "nf_tables", "snd-hda-intel", "A1"})
        EXPECT_TRUE(isModuleName(good)) << good;
    // The last name consists of letters and digits alone, so its length is what must get it
    // refused. "tun\n" catches a check that overlooks a trailing newline.
    for (const char* bad : {"", "tun;reboot", "../tun", "tun ko", "tun/x", "$(id)", "tun\n",
                            "a123456789012345678901234567890123456789012345678901234567"})
        EXPECT_FALSE(isModuleName(bad)) << bad;
}

// --- The tools, with a stand-in kernel --------------------------------------

class KextToolFixture : public testing::Test {
protected:
    // Builds a bundle the tools accept and a kernel in which tun is neither loaded nor built in;
    // each test then changes the one thing it is about. One test calls this again in its body, so
    // it must also work over a bundle that already exists.
    void SetUp() override
    {
        // Files made here belong to the user running the test, so as root the bundle is root's
        // without a chown. The skip also leaves SetUp here, with bundle_ and kernel_ still unset.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the driver tools accept only root-owned bundles: run as root to test them";
        bundle_ = root_.path() / "support" / "tun.kext";
        writeFile(bundle_ / "Contents/Info.plist", plistWith("<key>CFBundleExecutable</key><string>tun</string>"));
        writeFile(bundle_ / "Contents/MacOS/tun", "module");
        // Sets the modes outright, so the umask has no say in them. The iterator yields what lies
        // below the bundle but not the bundle itself, which is why that gets a chmod of its own.
        for (const auto& entry : fs::recursive_directory_iterator(bundle_))
            ::chmod(entry.path().c_str(), 0755);
        ::chmod(bundle_.c_str(), 0755);

        // All four paths lie under the test's folder, so a tool handed this struct looks there for
        // its kernel and starts the stub as modprobe. The tun device is only named here; tests
        // that need it create it.
        kernel_ = KernelPaths{
            .sysModuleFolder = root_.path() / "kernel/sys/module",
            .tunDevice = root_.path() / "kernel/dev/net/tun",
            .modulesFolder = root_.path() / "kernel/lib/modules/6.1.0-test",
            .modprobe = root_.path() / "kernel/sbin/modprobe",
        };
        fs::create_directories(kernel_.sysModuleFolder);
        fs::create_directories(kernel_.modulesFolder);
        // Has to come after kernel_ is filled in, since the stub is written to kernel_.modprobe.
        installModprobe(0);
    }

    // A modprobe that writes its arguments, one a line, and exits with status.
    void installModprobe(int status)
    {
        // The shell's printf repeats its format for each argument, so "-- tun" is recorded as
        // "--\ntun\n". The redirection truncates the record, which therefore holds the latest run
        // alone.
        writeFile(kernel_.modprobe, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + modprobeRecord().string() +
                                        "'\nexit " + std::to_string(status) + "\n");
        ::chmod(kernel_.modprobe.c_str(), 0755);
    }

    // Lies outside the kernel folder, so it survives when a test deletes that folder and builds it
    // anew.
    fs::path modprobeRecord() const { return root_.path() / "modprobe-arguments"; }
    std::optional<std::string> modprobeArguments() const
    {
        // No value means that modprobe was not run at all. A run without arguments would still
        // leave a record, holding one newline.
        if (!fs::exists(modprobeRecord()))
            return std::nullopt;
        return readFile(modprobeRecord());
    }

    struct Run {
        int status;
        std::string out;
        std::string err;
    };

    // Calls the tool's function in this process, with the arguments a command line of one bundle
    // would give: argc is 2 and a null pointer ends argv. The output goes to string streams so
    // that tests can search it.
    Run run(int (*tool)(int, const char* const*, const KernelPaths&, std::ostream&, std::ostream&))
    {
        // Kept in a variable because argv holds a pointer into it for the whole call.
        const std::string path = bundle_.string();
        const char* const argv[] = {"tool", path.c_str(), nullptr};
        std::ostringstream out;
        std::ostringstream err;
        const int status = tool(2, argv, kernel_, out, err);
        return {status, out.str(), err.str()};
    }

    test::TempFolder root_;
    fs::path bundle_;
    KernelPaths kernel_;
};

struct BundleFault {
    const char* what;
    // Turns the good bundle from SetUp into a faulty one, in place.
    std::function<void(const fs::path& bundle)> make;
    friend void PrintTo(const BundleFault& f, std::ostream* os) { *os << f.what; }
};

// The fixture is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class BundleRefusalTest : public KextToolFixture, public testing::WithParamInterface<BundleFault> {};

TEST_P(BundleRefusalTest, BothToolsRefuseAndLeaveTheKernelAlone)
{
    // After a skip in SetUp bundle_ is an empty path, which no fault should be applied to.
    if (IsSkipped())
        return;
    GetParam().make(bundle_);
    for (auto tool : {&runKextload, &runKextunload}) {
        const Run result = run(tool);
        EXPECT_NE(result.status, 0) << GetParam().what;
        // The word shows that the bundle was turned down; a failure further on, such as in
        // modprobe, would also give a nonzero status.
        EXPECT_NE(result.err.find("refusing"), std::string::npos) << GetParam().what << ": " << result.err;
        EXPECT_EQ(result.out, "") << GetParam().what;
    }
    // One check covers both tools, since nothing removes the record between their runs.
    EXPECT_EQ(modprobeArguments(), std::nullopt) << GetParam().what;
}

// The mode faults differ from the good 0755 by write bits: 0775 adds it for the group, 0757 and
// 0777 for others. The chown faults work because the fixture insists on root.
INSTANTIATE_TEST_SUITE_P(
    KextTool, BundleRefusalTest,
    testing::Values(
        BundleFault{"bundle writable by group", [](const fs::path& b) { ::chmod(b.c_str(), 0775); }},
        BundleFault{"file writable by others",
                    [](const fs::path& b) { ::chmod((b / "Contents/MacOS/tun").c_str(), 0757); }},
        BundleFault{"inner folder writable by others",
                    [](const fs::path& b) { ::chmod((b / "Contents/MacOS").c_str(), 0777); }},
        BundleFault{"plist owned by a user",
                    [](const fs::path& b) { ASSERT_EQ(::chown((b / "Contents/Info.plist").c_str(), 1000, 0), 0); }},
        BundleFault{"bundle owned by a user", [](const fs::path& b) { ASSERT_EQ(::chown(b.c_str(), 1000, 1000), 0); }},
        BundleFault{"a link inside",
                    [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "Contents/Resources"); }},
        BundleFault{"plist is a link",
                    [](const fs::path& b) {
                        // The link leads to the same text in the same folder, so reading through
                        // it would find a valid list; the link itself has to be the reason for
                        // refusal.
                        fs::rename(b / "Contents/Info.plist", b / "Contents/Real.plist");
                        fs::create_symlink("Real.plist", b / "Contents/Info.plist");
                    }},
        BundleFault{"bundle is a link",
                    [](const fs::path& b) {
                        // The relative target resolves beside the link, in the support folder, so
                        // following it would reach an intact bundle.
                        fs::rename(b, b.parent_path() / "real.kext");
                        fs::create_directory_symlink("real.kext", b);
                    }},
        BundleFault{"bundle is a file",
                    [](const fs::path& b) {
                        fs::remove_all(b);
                        writeFile(b, "not a folder");
                    }},
        BundleFault{"no bundle", [](const fs::path& b) { fs::remove_all(b); }},
        BundleFault{"no property list", [](const fs::path& b) { fs::remove(b / "Contents/Info.plist"); }},
        BundleFault{"no module name",
                    [](const fs::path& b) {
                        // The list is well formed but lacks the key. The chmod after it keeps the
                        // file's mode from being a second reason to refuse.
                        writeFile(b / "Contents/Info.plist", plistWith("<key>CFBundleName</key><string>t</string>"));
                        ::chmod((b / "Contents/Info.plist").c_str(), 0644);
                    }},
        BundleFault{"module that is not the driver",
                    [](const fs::path& b) {
                        // nf_tables passes isModuleName, so this is refused for the module it
                        // names and not for its spelling.
                        writeFile(b / "Contents/Info.plist",
                                  plistWith("<key>CFBundleExecutable</key><string>nf_tables</string>"));
                        ::chmod((b / "Contents/Info.plist").c_str(), 0644);
                    }},
        BundleFault{"module name with a shell word", [](const fs::path& b) {
                        // Starts with the driver's own name, so comparing just the beginning would
                        // let it through.
                        writeFile(b / "Contents/Info.plist",
                                  plistWith("<key>CFBundleExecutable</key><string>tun;reboot</string>"));
                        ::chmod((b / "Contents/Info.plist").c_str(), 0644);
                    }}),
    [](const testing::TestParamInfo<BundleFault>& info) {
        // GoogleTest allows letters, digits and underscores in these names, so "a link inside"
        // becomes "a_link_inside". Two descriptions must not become the same name. The cast
        // matters because isalnum is undefined for negative char values.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(KextToolFixture, KextloadLeavesALoadedModuleAlone)
{
    // A folder named after the module is enough for kextload to count it as loaded.
    fs::create_directories(fs::path(kernel_.sysModuleFolder) / "tun");
    Run result = run(&runKextload);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("already loaded"), std::string::npos) << result.out;

    // A kernel with tun built in shows the device but no sysfs entry.
    fs::remove_all(fs::path(kernel_.sysModuleFolder) / "tun");
    writeFile(kernel_.tunDevice, "");
    result = run(&runKextload);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("already loaded"), std::string::npos) << result.out;
    // Holds for both runs above, as the record would remain from either.
    EXPECT_EQ(modprobeArguments(), std::nullopt);
}

TEST_F(KextToolFixture, KextloadRunsModprobeForAMissingModule)
{
    Run result = run(&runKextload);
    EXPECT_EQ(result.status, 0) << result.err;
    // The "--" ends modprobe's options, so what follows can only be taken as a module name.
    EXPECT_EQ(modprobeArguments(), "--\ntun\n");
    EXPECT_NE(result.out.find("loaded kernel module tun"), std::string::npos) << result.out;

    installModprobe(1);
    // The stub adds no sysfs entry, so tun still counts as missing after the first run and
    // modprobe is called again.
    result = run(&runKextload);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("exit status 1"), std::string::npos) << result.err;

    // A modprobe that cannot be started is reported differently from one that ran and failed.
    fs::remove(kernel_.modprobe);
    result = run(&runKextload);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("cannot run"), std::string::npos) << result.err;
}

TEST_F(KextToolFixture, KextunloadUnloadsALoadableModule)
{
    // The initstate file marks a module that was loaded and can be removed; the built-in case in
    // the next test has a sysfs entry without it.
    writeFile(fs::path(kernel_.sysModuleFolder) / "tun/initstate", "live\n");
    Run result = run(&runKextunload);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(modprobeArguments(), "-r\n--\ntun\n");
    EXPECT_NE(result.out.find("unloaded kernel module tun"), std::string::npos) << result.out;

    // A module in use cannot be unloaded: modprobe says so and fails.
    installModprobe(1);
    // The stub left the sysfs entry in place, so the module still counts as loaded and modprobe is
    // tried again.
    result = run(&runKextunload);
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(result.err.empty());
}

TEST_F(KextToolFixture, KextunloadCannotUnloadABuiltInModule)
{
    // Three signs of a built-in driver, each on a fresh kernel: a sysfs entry without initstate, a
    // line in modules.builtin, and a tun device on a system with no modules folder.
    const std::function<void()> builtInKernels[] = {
        [&] { fs::create_directories(fs::path(kernel_.sysModuleFolder) / "tun/parameters"); },
        [&] { writeFile(fs::path(kernel_.modulesFolder) / "modules.builtin", "kernel/drivers/net/tun.ko\n"); },
        [&] {
            fs::remove_all(kernel_.modulesFolder);
            writeFile(kernel_.tunDevice, "");
        },
    };
    for (const auto& makeBuiltIn : builtInKernels) {
        // Clears the signs of the round before; SetUp then lays out the kernel again. The modprobe
        // record is outside this folder, so a call in an earlier round would still show up below.
        fs::remove_all(root_.path() / "kernel");
        SetUp();
        makeBuiltIn();
        const Run result = run(&runKextunload);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find("built into the kernel"), std::string::npos) << result.err;
        EXPECT_EQ(modprobeArguments(), std::nullopt);
    }
}

TEST_F(KextToolFixture, KextunloadOfAModuleNotLoadedChangesNothing)
{
    // The modules folder exists here, which is the difference from the built-in case with the same
    // device. For kextload the device alone means loaded; for kextunload it does not.
    writeFile(kernel_.tunDevice, "");  // a modular kernel keeps a static tun node
    const Run result = run(&runKextunload);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("not loaded"), std::string::npos) << result.out;
    EXPECT_EQ(modprobeArguments(), std::nullopt);
}

TEST_F(KextToolFixture, ToolsTakeExactlyTheBundle)
{
    // argc counts the program's name, so 1 means no bundle and 3 means two. The two named bundles
    // need not exist, since the count already settles it.
    for (auto tool : {&runKextload, &runKextunload}) {
        const char* const none[] = {"tool", nullptr};
        const char* const two[] = {"tool", "a.kext", "b.kext", nullptr};
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(tool(1, none, kernel_, out, err), 1);
        EXPECT_EQ(tool(3, two, kernel_, out, err), 1);
        EXPECT_NE(err.str().find("usage:"), std::string::npos);
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_EQ(modprobeArguments(), std::nullopt);
}

// The installed programs themselves, on a bundle a kernel loader refuses.
TEST_F(KextToolFixture, InstalledToolsRefuseABundleWritableByOthers)
{
    ::chmod((bundle_ / "Contents").c_str(), 0757);
    for (const char* program : {TUNNELRY_KEXTLOAD, TUNNELRY_KEXTUNLOAD}) {
        const test::CommandResult result = test::runCommand({program, bundle_.string()});
        ASSERT_GT(result.status, 0) << program << " did not start or did not end by itself";
        EXPECT_EQ(result.output, "") << program;
        EXPECT_NE(result.errors.find("writable by group or others"), std::string::npos) << result.errors;
    }
}

}  // namespace
}  // namespace tunnelry::kext
