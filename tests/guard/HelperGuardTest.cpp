// The helper's side of the leak guard: the commands it takes and runs only
// as it prints them again, and the guard it takes down itself when the
// program is gone, however it went.
#include <csignal>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ChildProcess.h"
#include "E2eNamespace.h"
#include "TestSupport.h"
#include "helper/LeakGuardShapes.h"

namespace tunnelry::test {
namespace {

using namespace std::chrono_literals;
using Vector = std::vector<std::string>;

constexpr const char* kGuard = "/opt/tunnelry/libexec/tunnelry/tunnelry-guard";

TEST(HelperLeakGuard, RunsOnlyTheGuardVectorItPrintsAgain)
{
    struct Case {
        Vector request;
        std::optional<Vector> ran;  // none: no guard command; empty: refused
    };
    const std::vector<Case> cases = {
        {{kGuard, "on", "1194", "198.51.100.7", "2001:DB8::7"}, Vector{kGuard, "on", "1194", "198.51.100.7", "2001:db8::7"}},
        {{kGuard, "off"}, Vector{kGuard, "off"}},
        {{kGuard, "lock", "5000", "198.51.100.7"}, Vector{kGuard, "lock", "5000", "198.51.100.7"}},
        {{kGuard, "on", "1194", "198.51.100.7;flush ruleset"}, Vector{}},
        {{kGuard, "on", "1194", "198.51.100.7", "--table"}, Vector{}},
        {{kGuard}, Vector{}},
        // The keeper of a program that runs as root is no command of the helper's.
        {{kGuard, "watch"}, Vector{}},
        {{"/tmp/tunnelry-guard", "off"}, std::nullopt},
        {{"/usr/sbin/nft", "flush", "ruleset"}, std::nullopt},
    };
    for (const Case& c : cases) {
        helper::LeakGuardShapes shapes(kGuard, "/usr/sbin:/usr/bin");
        const std::optional<helper::Verdict> verdict = shapes.verdictFor(c.request);
        ASSERT_EQ(verdict.has_value(), c.ran.has_value()) << c.request.back();
        if (!verdict)
            continue;
        if (c.ran->empty()) {
            EXPECT_EQ(verdict->handling, helper::Handling::Refuse) << c.request.back();
        } else {
            EXPECT_EQ(verdict->handling, helper::Handling::Run) << c.request.back();
            EXPECT_EQ(verdict->replacement, *c.ran) << c.request.back();
        }
    }
}

bool tableOfOurs()
{
    return runCommand({"nft", "list", "table", "inet", "tunnelry"}).status == 0;
}

// The real helper of the build, started through a stand-in for an approved
// pkexec by the program's side of the socket (root-side-client), which runs
// one guard command and then stays until it is killed: "on" goes with the
// program, the lockdown's "lock" stays. The program's side is an ordinary
// user's, as the program is, with its files in a folder of that user's.
TEST(HelperLeakGuard, TheHelperTakesTheGuardDownWhenTheProgramIsKilledUnlessTheLockdownKeepsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: nftables in a network namespace of the test's own";
    ASSERT_TRUE(insideE2eNamespace()) << "the end-to-end main did not enter a namespace of its own";
    constexpr uid_t kUser = 61874;
    TempFolder scratch;
    // The set-user-ID stand-in for pkexec lives on a mount of this test's
    // own mount namespace, and ends with it.
    struct Place {
        fs::path path;
        ~Place() { runCommand({"/usr/bin/umount", "-l", path.string()}); }
    } const folder{scratch.path() / "place"};
    ::chmod(scratch.path().c_str(), 0755);
    fs::create_directory(folder.path);
    ASSERT_EQ(runCommand({"/usr/bin/mount", "-t", "tmpfs", "-o", "mode=0700", "tunnelry-test-guard",
                          folder.path.string()})
                  .status,
              0);
    const fs::path elevation = folder.path / "approved-pkexec";
    const fs::path client = folder.path / "root-side-client";
    fs::copy_file(TUNNELRY_APPROVED_PKEXEC, elevation);
    ::chmod(elevation.c_str(), 04755);
    fs::copy_file(TUNNELRY_ROOT_SIDE_CLIENT_PATH, client);
    ::chmod(client.c_str(), 0755);
    ASSERT_EQ(::chown(folder.path.c_str(), kUser, kUser), 0);
    const fs::path guard = fs::path(TUNNELRY_REAL_HELPER_PATH).parent_path() / "tunnelry-guard";
    const std::string user = std::to_string(kUser);
    const auto program = [&](const Vector& arguments, const char* errors) {
        Vector command{"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--",
                       client.string(), elevation.string(), TUNNELRY_REAL_HELPER_PATH,
                       (folder.path / "tun.kext").string(), (folder.path / "client.conf").string(),
                       (folder.path / "credentials").string(), guard.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(command, Vector{"PATH=/usr/bin:/bin"}, folder.path / errors);
    };

    // A command that does not parse never reaches nft.
    // (root-side-client ends with 4 when the helper does not run the command.)
    auto refused = program({"on", "1194", "198.51.100.7;flush ruleset"}, "refused.stderr");
    EXPECT_EQ(refused->waitFor(10s), std::optional<int>(4)) << readFile(folder.path / "refused.stderr");
    EXPECT_FALSE(tableOfOurs());

    for (const auto& [kind, stays] : {std::pair{"on", false}, std::pair{"lock", true}}) {
        auto tunnelry = program({kind, "1194", "198.51.100.7"}, "program.stderr");
        ASSERT_TRUE(waitUntil(tableOfOurs, 10s)) << readFile(folder.path / "program.stderr");
        ::kill(tunnelry->pid(), SIGKILL);
        tunnelry.reset();
        // The helper has ended once the command's processes have.
        waitUntil([] { return false; }, 1s);
        EXPECT_EQ(waitUntil([] { return !tableOfOurs(); }, 5s), !stays) << kind << readFile(folder.path / "program.stderr");
        runCommand({"nft", "delete", "table", "inet", "tunnelry"});
    }
}

}  // namespace
}  // namespace tunnelry::test
