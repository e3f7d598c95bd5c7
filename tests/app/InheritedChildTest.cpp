// A program started by exec from a shell inherits the shell's background
// children. The launch waits for its own commands only, so such a child
// does not hold it up. The real program (the harness), as root with its own
// children, else through the helper.
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "TestProvider.h"
#include "TestSupport.h"

namespace tunnelry::test {
namespace {

TEST(InheritedChild, LaunchStartedByExecFromAShellWithABackgroundChildIsNotHeldUpByIt)
{
    TempFolder root;
    TestProvider provider;
    provider.setReply(TestProvider::kServerListPath, "US,us.vpn.example.test\n");
    const fs::path bin = root.path() / "bin";
    const fs::path home = root.path() / "home";
    const fs::path runtime = root.path() / "runtime";
    for (const fs::path& folder : {bin, home, runtime})
        fs::create_directories(folder);
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path commands = root.path() / "commands";
    for (const char* name : {"chmod", "chown", "kextunload", "kextload", "killall"})
        writeScript(bin / name, std::string("echo ") + name + " >> '" + commands.string() + "'", 0700);
    writeScript(bin / "elevate", "exec \"$@\"", 0700);
    const fs::path sleeper = root.path() / "sleeper.pid";

    const std::vector<std::string> environment = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "QT_QPA_PLATFORM=offscreen",
        "PATH=/usr/bin:/bin",
        "TUNNELRY_TEST_SERVICE_BASE_URL=" + provider.baseUrl(),
        "TUNNELRY_TEST_CA_BUNDLE=" + provider.caBundlePath(),
        "TUNNELRY_TEST_COMMAND_SEARCH_LIST=" + bin.string(),
        "TUNNELRY_TEST_ELEVATION_PROGRAM=" + (bin / "elevate").string(),
        "TUNNELRY_TEST_APPLICATION_NAME=TunnelryInherited" + std::to_string(::getpid()),
    };
    // The shell's background child outlasts the test by far; it is the
    // harness's child once the shell has become the harness.
    ChildProcess run({"/bin/sh", "-c", "sleep 300 & echo $! > \"$1\"; exec \"$0\"", harnessPath().string(),
                      sleeper.string()},
                     environment, root.path() / "stderr");
    const bool launched = waitUntil(
        [&] { return readFile(commands).find("kextload") != std::string::npos; }, std::chrono::seconds(30));

    const std::string pid = readFile(sleeper);
    if (!pid.empty())
        ::kill(std::stoi(pid), SIGKILL);
    EXPECT_TRUE(launched) << "the launch waited for the inherited child\n" << readFile(root.path() / "stderr");
    EXPECT_EQ(readFile(commands), "chmod\nchown\nkextunload\nkextload\n");
    EXPECT_TRUE(run.running()) << readFile(root.path() / "stderr");
    run.terminate();
    EXPECT_EQ(run.waitFor(std::chrono::seconds(20)), 0) << readFile(root.path() / "stderr");
}

}  // namespace
}  // namespace tunnelry::test
