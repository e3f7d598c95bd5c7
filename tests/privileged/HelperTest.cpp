// The root helper and the client side of the layer: what the elevation
// program's outcome means, what the helper refuses, and that nothing started
// with rights outlives a program that is killed.
#include <csignal>
#include <fcntl.h>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "ChildProcess.h"
#include "PrivilegedFixture.h"
#include "protocol/HelperProtocol.h"

namespace tunnelry::test {
namespace {

using test::PrintTo;  // table cases print as their name

using testing::ElementsAre;
using testing::IsEmpty;

// --- The elevation program's outcome -------------------------------------

struct ElevationCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::string script;  // body of the elevation stand-in
    // What lastAuthorizationStatus must give afterwards; 0 stands for a grant and decides which
    // branch the one-shot test takes.
    platform::OSStatus status;
    // False for a dismissed dialog as well as for a grant: cancelling leaves the log empty.
    bool preAuthFailedLine;
};

class ElevationTest : public testing::TestWithParam<ElevationCase> {
protected:
    std::unique_ptr<Controller> controllerWithElevation()
    {
        // The search list is empty because the one-shot test names its command by an absolute
        // path.
        return std::make_unique<Controller>(
            std::make_unique<platform::HelperAuthorization>(writeScript(folder.path() / "elevate", GetParam().script),
                                                            TUNNELRY_HELPER_PATH),
            "");
    }
    TempFolder folder;
};

TEST_P(ElevationTest, LaunchSetUpReportsTheOutcome)
{
    const std::unique_ptr<Controller> controller = controllerWithElevation();
    EXPECT_EQ(controller->app->prepareEnvironmentWithIcon(nullptr, kLaunchPrompt), GetParam().status == 0);
    EXPECT_EQ(controller->app->lastAuthorizationStatus(), GetParam().status);
}

TEST_P(ElevationTest, OneShotRunReleasesTheReferenceOnFailure)
{
    const std::unique_ptr<Controller> controller = controllerWithElevation();
    controller->app->logUi()->setString("Welcome!");
    const char* const arguments[] = {"hello", nullptr};
    const std::int32_t result = controller->app->cocoasudo("/bin/echo", arguments, nullptr, kLaunchPrompt);

    EXPECT_EQ(controller->app->lastAuthorizationStatus(), GetParam().status);
    if (GetParam().status == 0) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(controller->app->hasAuthorization());
        // The one-shot run logs its output behind "data: " and leaves the log view as it was,
        // while standard output gets the plain text.
        EXPECT_THAT(controller->platform.log.lines(), ElementsAre("data: hello\n"));
        EXPECT_EQ(controller->standardOutput(), "hello\n");
        EXPECT_EQ(controller->logText(), "Welcome!");
    } else {
        EXPECT_EQ(result, 1);
        // A failure must give the reference back, or a later call would take the program for
        // authorized.
        EXPECT_FALSE(controller->app->hasAuthorization());
        EXPECT_EQ(controller->platform.log.lines(),
                  GetParam().preAuthFailedLine ? std::vector<std::string>{"Pre-auth failed"}
                                               : std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ElevationTest,
    testing::Values(ElevationCase{"Granted", "exec \"$@\"", 0, false},
                    ElevationCase{"DialogDismissed", "exit 126", platform::errAuthorizationCanceled, false},
                    ElevationCase{"Refused", "exit 127", platform::errAuthorizationDenied, true},
                    ElevationCase{"EndsWithoutHelper", "exit 0", platform::errAuthorizationDenied, true},
                    // The shell's own words: a failure of the elevation program,
                    // not a refusal.
                    ElevationCase{"NotInstalled", "exec /nonexistent/pkexec \"$@\"",
                                  platform::errAuthorizationInteractionNotAllowed, true}),
    [](const testing::TestParamInfo<ElevationCase>& info) { return info.param.name; });

TEST(OneShotRun, ExecutionFailureReturnsOneAndKeepsTheProgram)
{
    TempFolder folder;
    Controller controller(makeLayer(LayerMode::Helper, folder.path()), "");
    const char* const arguments[] = {nullptr};
    // The authorization itself succeeds here and only the start fails. The call returns 1 and the
    // reference is kept, unlike the refused cases above, which lose it.
    EXPECT_EQ(controller.app->cocoasudo("/nonexistent/tool", arguments, nullptr, kLaunchPrompt), 1);
    EXPECT_EQ(controller.app->lastAuthorizationStatus(), platform::errAuthorizationToolExecuteFailure);
    EXPECT_TRUE(controller.app->hasAuthorization());
}

// --- The helper on its own socket ----------------------------------------

class RawHelper : public testing::Test {
protected:
    void SetUp() override
    {
        int pair[2];
        // A sequenced-packet socket keeps message boundaries, so one receive yields one whole
        // message.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        socket_.reset(pair[0]);
        helper_ = std::make_unique<ChildProcess>(std::vector<std::string>{TUNNELRY_HELPER_PATH},
                                                 ChildProcess::inheritedEnvironment(), pair[1], errors());
        ::close(pair[1]);
        // The helper speaks first. Waiting for Ready means no request is sent before it serves,
        // and if it ended early its error output is shown.
        std::optional<helper::Message> ready = helper::receiveMessage(socket_.get());
        ASSERT_TRUE(ready) << readFile(errors());
        EXPECT_EQ(ready->bytes, helper::kindOnly(helper::MessageKind::Ready));
    }

    fs::path errors() const { return folder_.path() / "helper.stderr"; }

    // The helper's answer to a run request.
    std::optional<helper::RunStatus> run(const std::string& request, bool withReplySocket = true)
    {
        // Each request brings a reply socket of its own, so an answer cannot be mistaken for that
        // of an earlier request.
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
        helper::UniqueFd ours(pair[0]);
        helper::UniqueFd theirs(pair[1]);
        if (!helper::sendMessage(socket_.get(), request, withReplySocket ? theirs.get() : -1))
            return std::nullopt;
        // Without a reply socket there is nowhere for an answer to arrive, so waiting for one
        // would block.
        if (!withReplySocket)
            return std::nullopt;
        // Our copy of the far end must be closed before receiving. Otherwise a request dropped
        // without an answer would leave the socket open and the receive waiting for good.
        theirs.reset();
        std::optional<helper::Message> reply = helper::receiveMessage(ours.get());
        return reply ? helper::decodeStatus(reply->bytes) : std::nullopt;
    }

    int exitStatusAfterClose()
    {
        // Closing the socket is what tells the helper to end. If it has not done so after 30
        // seconds, -1 is returned, which no normal exit status equals.
        socket_.reset();
        return helper_->waitFor(std::chrono::seconds(30)).value_or(-1);
    }

    TempFolder folder_;
    helper::UniqueFd socket_;
    std::unique_ptr<ChildProcess> helper_;
};

TEST_F(RawHelper, RunsOnlyAbsolutePathsWithinTheBounds)
{
    const char* const none[] = {nullptr};
    // One more than the limit, so the request must be refused for its count although /bin/echo
    // itself could run.
    std::vector<std::string> many(helper::kMaxArguments + 1, "x");
    std::vector<const char*> manyPointers;
    for (const std::string& a : many)
        manyPointers.push_back(a.c_str());
    manyPointers.push_back(nullptr);

    EXPECT_EQ(run(helper::encodeRunRequest("true", none)), helper::RunStatus::Refused);
    // An absolute path passes the helper's check, so a missing program is reported as CannotStart
    // and not as Refused.
    EXPECT_EQ(run(helper::encodeRunRequest("/nonexistent", none)), helper::RunStatus::CannotStart);
    EXPECT_EQ(run(helper::encodeRunRequest("/bin/echo", manyPointers.data())), helper::RunStatus::Refused);
    EXPECT_EQ(run(std::string(helper::kMaxMessageSize + 1, 'R')), std::nullopt);
    // The result is empty by the way run is written; what matters is the next request, which shows
    // that the helper survived this one.
    EXPECT_EQ(run(helper::encodeRunRequest("/bin/true", none), false), std::nullopt);
    // Still serving after all of that.
    EXPECT_EQ(run(helper::encodeRunRequest("/bin/true", none)), helper::RunStatus::Started);
    EXPECT_EQ(exitStatusAfterClose(), 0);
}

TEST(Helper, RefusesToServeWhenNotStartedByTheProgram)
{
    EXPECT_EQ(runCommand({TUNNELRY_HELPER_PATH}).status, 1);
}

// --- A killed program leaves nothing running -----------------------------

// True once pid is gone or only a zombie is left of it.
bool gone(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // No stat file, and so no text, means that the process has been reaped or never existed.
    if (stat.empty())
        return true;
    // The line reads like "42 (sleep) S 1 ...", with the state two characters after the closing
    // parenthesis. The search runs from the end because the name may itself contain parentheses.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Gives -1 while the file does not exist, so callers treat only values above 0 as a process. This
// matters for kill, where -1 would address every process it may signal.
pid_t readPid(const fs::path& path)
{
    return fs::exists(path) ? static_cast<pid_t>(std::stol(readFile(path))) : -1;
}

bool waitFor(const std::function<bool()>& condition)
{
    // 3000 rounds of 10 milliseconds make at least 30 seconds, and the condition is tried once
    // more after the last sleep.
    for (int i = 0; i < 3000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

struct KillCase {
    LayerMode mode;
    const char* name;
    const char* command;  // ends with the long run; writes command.pid (and child.pid) first
};

class KilledProgramTest : public testing::TestWithParam<KillCase> {
protected:
    // What the killed driver leaves behind becomes this test's own child, so
    // that the test can reap it rather than leave zombies to the machine.
    void SetUp() override { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    void TearDown() override
    {
        // Never leave a stray sleeper behind, whatever the outcome.
        for (const char* name : {"command.pid", "child.pid", "helper.pid"})
            if (const pid_t pid = readPid(folder.path() / name); pid > 0 && !gone(pid))
                ::kill(pid, SIGKILL);
        // Reaps whatever has already ended without blocking. The loop stops at 0, when children
        // are still running, and at -1, when there are none.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    TempFolder folder;
};

TEST_P(KilledProgramTest, NothingStartedWithRightsOutlivesIt)
{
    if (GetParam().mode == LayerMode::Direct && ::geteuid() != 0)
        GTEST_SKIP() << "the direct layer is the one a program running as root uses; run as root to test it";
    const std::string command = writeScript(folder.path() / "long", GetParam().command);
    const std::string elevation = passThroughElevation(folder.path());
    const std::string mode = GetParam().mode == LayerMode::Helper ? "helper" : "direct";

    const fs::path driverErrors = folder.path() / "driver.stderr";
    ChildProcess driver({TUNNELRY_TEST_DRIVER_PATH, mode, elevation, TUNNELRY_HELPER_PATH, command,
                         folder.path().string()},
                        ChildProcess::inheritedEnvironment(), driverErrors);
    // The scripts write command.pid after child.pid, so once it is there the other file can be
    // read too.
    ASSERT_TRUE(waitFor([&] { return readPid(folder.path() / "command.pid") > 0; }))
        << "the command never started: " << readFile(driverErrors);
    const pid_t commandPid = readPid(folder.path() / "command.pid");
    const pid_t childPid = readPid(folder.path() / "child.pid");
    // The elevation script writes its own process id and then uses exec, which keeps the id, so
    // the number is the helper's. The direct layer has no helper, and -1 skips that check.
    const pid_t helperPid = GetParam().mode == LayerMode::Helper ? readPid(folder.path() / "helper.pid") : -1;
    // Unless the command is alive before the kill, finding it gone afterwards would prove nothing.
    EXPECT_FALSE(gone(commandPid));

    ::kill(driver.pid(), SIGKILL);
    // SIGKILL gives the driver no chance to clean up, so whatever ends the command must work
    // without its help.
    driver.waitFor(std::chrono::seconds(10));

    EXPECT_TRUE(waitFor([&] { return gone(commandPid); })) << "the command outlived the program";
    if (childPid > 0) {
        EXPECT_TRUE(waitFor([&] { return gone(childPid); })) << "the command's child outlived the program";
    }
    if (helperPid > 0) {
        EXPECT_TRUE(waitFor([&] { return gone(helperPid); })) << "the helper outlived the program";
    }
}

// The first script stays as a shell waiting for its sleep, which makes two processes to end. In
// the second, exec turns the shell into the sleep under the same process id, so there is only one
// and no child.pid.
INSTANTIATE_TEST_SUITE_P(
    Modes, KilledProgramTest,
    testing::Values(
        // Through the helper everything below it is ended, the command's
        // child too.
        KillCase{LayerMode::Helper, "HelperEndsTheCommandsGroup",
                 "sleep 300 &\necho $! > \"$1/child.pid\"\necho $$ > \"$1/command.pid\"\nwait"},
        // As root the command is a child of the program that dies with it.
        KillCase{LayerMode::Direct, "DirectCommandDiesWithTheProgram",
                 "echo $$ > \"$1/command.pid\"\nexec sleep 300"}),
    [](const testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tunnelry::test
