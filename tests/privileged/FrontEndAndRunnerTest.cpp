// The command front end and the privileged runner, on the real window and
// the real Linux authorization layer in both its modes, with stub commands
// that record how they were run.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <thread>

#include <gmock/gmock.h>
#include <atomic>
#include <gtest/gtest.h>

#include "PrivilegedFixture.h"
#include "privileged/CommandLookup.h"
#include "app/LogViewFeed.h"

namespace tunnelry::test {
namespace {

using test::PrintTo;  // table cases print as their name

using testing::ElementsAre;

// Runs the controller's sudo and runCommand on stub scripts and system tools, once for each
// LayerMode, and compares what the log, the log view and the output files received. SetUp builds
// the controller with its own search list and obtains the authorization before a test body starts.
// Scripts leave marker files in the temporary folder: "ran" tells what was run and how, while
// "started", "flooded" and "release" let a test and its commands wait for each other. Runs on a
// second thread show what is handed over to the main thread and when; the last test replaces the
// controller with one that counts starts.
class PrivilegedRunTest : public testing::TestWithParam<LayerMode> {
protected:
    void SetUp() override
    {
        // A PATH naming other folders must change nothing.
        const char* path = std::getenv("PATH");
        // The value is copied because the setenv below may invalidate the pointer that getenv
        // returned.
        savedPath_ = path ? path : "";
        ::setenv("PATH", ((folder.path() / "pathonly").string() + ":" + savedPath_).c_str(), 1);

        // The list has an empty entry in the middle, a trailing slash on sbin and an empty entry
        // at the end, and lookups must cope with all three. bin stands before sbin, which decides
        // which "both" is run.
        controller = std::make_unique<Controller>(
            makeLayer(GetParam(), folder.path()),
            (folder.path() / "bin").string() + "::" + (folder.path() / "sbin").string() + "/:");
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // granted authorization.
        ASSERT_TRUE(controller->app->prepareEnvironmentWithIcon(nullptr, kLaunchPrompt));
    }
    void TearDown() override
    {
        // The controller goes first, while the folder holding its output files and scripts still
        // exists.
        controller.reset();
        ::setenv("PATH", savedPath_.c_str(), 1);
    }

    fs::path at(const std::string& name) const { return folder.path() / name; }

    // A stub command that writes its name and each argument in brackets to
    // the file "ran".
    void recorder(const std::string& name)
    {
        // The brackets make empty arguments and spaces visible: bin/tool called with "two words"
        // and "" records "bin/tool [two words] []". No newline is written, so tests compare the
        // whole file.
        writeScript(at(name), "{ printf '%s' '" + name + "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; } > '" +
                                  at("ran").string() + "'");
    }

    int sudo(const std::vector<std::string>& elements)
    {
        // The pointers borrow from elements, which outlives the call. No null is appended, as the
        // count is passed along.
        std::vector<const char*> argv;
        for (const std::string& element : elements)
            argv.push_back(element.c_str());
        return controller->app->sudo(static_cast<int>(argv.size()), argv.data());
    }

    // The list is taken by value so that the closing null can be added here; callers pass only the
    // real arguments.
    std::int32_t run(const std::string& command, std::vector<const char*> arguments)
    {
        arguments.push_back(nullptr);
        return controller->app->runCommand(command.c_str(), arguments.data());
    }

    TempFolder folder;
    std::unique_ptr<Controller> controller;

private:
    std::string savedPath_;
};

// One call of the front end. Result 0 expects an empty standard error. Otherwise an empty notFound
// expects the usage text alone, and a filled one expects the "Unable to find" line before it.
struct FrontEndCase {
    std::vector<std::string> argv;  // "@" at the start of an element stands for the test's folder
    int result;
    std::string ran;       // what the stub recorded; empty: nothing ran
    std::string notFound;  // the element named in "Unable to find"; "@" as above
};

TEST_P(PrivilegedRunTest, FrontEndFindsAndRunsOnlyWhatItShould)
{
    recorder("bin/tool");
    recorder("bin/both");
    recorder("sbin/both");
    recorder("pathonly/elsewhere");
    // The file exists but has no execute bit, so a lookup that tested only for existence would
    // wrongly accept it.
    writeFile(at("plain"), "not a program", 0644);

    // Options count only before the command: "--prompt=Hello" ahead of tool is taken away, while
    // "--icon=icon.tiff" after tool reaches it as an argument. An unknown option such as "--foo"
    // is looked up as a command name, and a folder such as "@/bin" is no command.
    const std::vector<FrontEndCase> cases = {
        {{"sudo"}, 1, "", ""},
        {{"sudo", "--icon=icon.tiff", "--prompt=Hello"}, 1, "", ""},
        {{"sudo", "--prompt=Hello", "tool", "openvpn"}, 0, "bin/tool [openvpn]", ""},
        {{"sudo", "tool", "--icon=icon.tiff"}, 0, "bin/tool [--icon=icon.tiff]", ""},
        {{"sudo", "tool"}, 0, "bin/tool", ""},
        {{"sudo", "@/bin/tool", "two words", ""}, 0, "bin/tool [two words] []", ""},
        {{"sudo", "both", "x"}, 0, "bin/both [x]", ""},
        {{"sudo", "--foo"}, 1, "", "--foo"},
        {{"sudo", "elsewhere"}, 1, "", "elsewhere"},
        {{"sudo", "@/bin"}, 1, "", "@/bin"},
        {{"sudo", "@/plain"}, 1, "", "@/plain"},
    };
    // Turns "@/bin/tool" into the temporary folder's path followed by "/bin/tool"; text without a
    // leading "@" is kept as it is.
    auto expand = [&](std::string text) {
        if (!text.empty() && text[0] == '@')
            text = folder.path().string() + text.substr(1);
        return text;
    };
    for (const FrontEndCase& c : cases) {
        std::vector<std::string> argv;
        std::transform(c.argv.begin(), c.argv.end(), std::back_inserter(argv), expand);
        SCOPED_TRACE(testing::PrintToString(argv));
        // Without this, a case in which nothing runs would find the record of the case before it.
        // Removing a file that is not there is no error.
        fs::remove(at("ran"));
        controller->clearOutputs();

        EXPECT_EQ(sudo(argv), c.result);
        EXPECT_EQ(fs::exists(at("ran")) ? readFile(at("ran")) : "", c.ran);
        if (c.result == 0)
            EXPECT_EQ(controller->standardError(), "");
        else if (c.notFound.empty())
            EXPECT_EQ(controller->standardError(), kUsageText);
        else
            EXPECT_EQ(controller->standardError(), "Unable to find " + expand(c.notFound) + "\n" + kUsageText);
    }
}

TEST_P(PrivilegedRunTest, ARelativeCommandPathMeansTheWorkingFolder)
{
    recorder("bin/tool");
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is put back right after the call and
    // before the checks.
    fs::current_path(folder.path());
    const int result = sudo({"sudo", "./bin/tool", "x"});
    fs::current_path(before);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(at("ran")), "bin/tool [x]");
}

TEST_P(PrivilegedRunTest, CommandRunsInACleanEnvironmentWithNoInput)
{
    ::setenv("TUNNELRY_TEST_MARK", "must not pass", 1);
    // Not close-on-exec. The probe looks for the file itself, not for the
    // number, since the shell keeps its script open on a number of its own.
    const std::string marker = writeFile(at("inheritable"), "");
    const int inheritable = ::open(marker.c_str(), O_RDONLY);
    // readlink inherits the shell's standard input, so its /proc/self/fd/0 names what the command
    // was given. The listing uses $$ and so shows the shell's own descriptors with the files they
    // point to.
    writeScript(at("bin/probe"), "env > '" + at("env").string() + "'\nreadlink /proc/self/fd/0 > '" +
                                     at("stdin").string() + "'\nls -l /proc/$$/fd/ > '" + at("fds").string() +
                                     "'\nexit 0");
    EXPECT_EQ(sudo({"sudo", "probe"}), 0);
    ::unsetenv("TUNNELRY_TEST_MARK");
    ::close(inheritable);
    // The listing prints link targets, so an inherited descriptor would show up by the marker's
    // path whatever its number.
    EXPECT_THAT(readFile(at("fds")), testing::Not(testing::HasSubstr(marker)));

    std::vector<std::string> variables;
    std::istringstream lines(readFile(at("env")));
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("PWD="))  // the shell's own
            variables.push_back(line);
    std::sort(variables.begin(), variables.end());
    // The match is exact: TUNNELRY_TEST_MARK or any other extra variable fails it, as does a PATH
    // taken over from the test.
    EXPECT_THAT(variables, ElementsAre("LANG=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"));
    EXPECT_EQ(readFile(at("stdin")), "/dev/null\n");
}

TEST_P(PrivilegedRunTest, OutputIsRelayedInChunksOf1024Bytes)
{
    // 1024 and 476 bytes make 1500, which is one full chunk and a remainder that is delivered when
    // the output ends.
    const std::string first(1024, 'a');
    const std::string last(476, 'b');
    const std::string payload = writeFile(at("payload"), first + last);
    controller->app->logUi()->setString("");

    EXPECT_EQ(run("/bin/cat", {payload.c_str()}), 0);
    EXPECT_THAT(controller->platform.log.lines(), ElementsAre("Auth Status: 0", ": " + first, ": " + last));
    // The view gets a newline before each chunk, and the log gets a line starting with ": ".
    // Standard output gets the bytes with nothing added.
    EXPECT_EQ(controller->logText(), "\n" + first + "\n" + last);
    EXPECT_EQ(controller->standardOutput(), first + last);
}

TEST_P(PrivilegedRunTest, ZeroByteEndsTheTextButNotStandardOutput)
{
    // The length is given because a string built from the literal alone would stop at the zero
    // byte: 3 letters, the zero, 3 letters and the newline make 8.
    const std::string bytes("abc\0def\n", 8);
    const std::string payload = writeFile(at("payload"), bytes);
    controller->app->logUi()->setString("Welcome!");

    EXPECT_EQ(run("/bin/cat", {payload.c_str()}), 0);
    // The log and the view stop at the zero byte and show only "abc", while standard output
    // receives all 8 bytes.
    EXPECT_THAT(controller->platform.log.lines(), ElementsAre("Auth Status: 0", ": abc"));
    EXPECT_EQ(controller->logText(), "Welcome!\nabc");
    EXPECT_EQ(controller->standardOutput(), bytes);
}

TEST_P(PrivilegedRunTest, SilentCommandLogsOnlyItsStatus)
{
    controller->app->logUi()->setString("Welcome!");
    EXPECT_EQ(run("/bin/true", {}), 0);
    EXPECT_THAT(controller->platform.log.lines(), ElementsAre("Auth Status: 0"));
    // No output means no append at all, not even the newline that goes before a chunk.
    EXPECT_EQ(controller->logText(), "Welcome!");
    EXPECT_EQ(controller->standardOutput(), "");
}

// A log view whose every update fails.
struct FailingView : platform::TextView {
    void setHidden(bool) override {}
    bool isHidden() const override { return false; }
    // Both reading and changing the text throw, so the relay is tested whichever way it updates
    // the view.
    void setString(const std::string&) override { throw std::runtime_error("view gone"); }
    std::string string() const override { throw std::runtime_error("view gone"); }
    void appendString(const std::string&) override { throw std::runtime_error("view gone"); }
};

TEST_P(PrivilegedRunTest, FailingViewDoesNotStopTheRelay)
{
    const std::string payload = writeFile(at("payload"), "line\n");
    controller->app->setLogUi(std::make_shared<FailingView>());
    EXPECT_EQ(run("/bin/cat", {payload.c_str()}), 0);
    // The log and standard output must receive the chunk although the view threw.
    EXPECT_THAT(controller->platform.log.lines(), ElementsAre("Auth Status: 0", ": line\n"));
    EXPECT_EQ(controller->standardOutput(), "line\n");
}

TEST_P(PrivilegedRunTest, BackgroundRunHandsAppendsToTheMainThreadInOrder)
{
    const std::string first(1024, 'x');
    const std::string payload = writeFile(at("payload"), first + "tail");
    controller->app->logUi()->setString("");

    std::thread background([&] { EXPECT_EQ(run("/bin/cat", {payload.c_str()}), 0); });
    background.join();
    // The run has already returned, yet the view is still empty; the text arrives only during the
    // wait below, on the main thread.
    EXPECT_EQ(controller->logText(), "");  // nothing touched off the main thread
    EXPECT_TRUE(waitUntil([&] { return controller->logText() == "\n" + first + "\ntail"; }))
        << controller->logText().size();
    EXPECT_EQ(controller->standardOutput(), first + "tail");
}

TEST_P(PrivilegedRunTest, AShortLineOfACommandThatKeepsRunningWaitsForAWholeChunk)
{
    // Like OpenVPN: one short line, then quiet for as long as the test says.
    const std::string command = writeScript(
        at("quiet"), "echo 'a short line'\necho > '" + at("started").string() + "'\nwhile [ ! -e '" +
                         at("release").string() + "' ]; do sleep 0.05; done\necho 'the rest'");
    controller->app->logUi()->setString("");
    std::thread background([&] { EXPECT_EQ(run(command, {}), 0); });
    // The script writes "started" after its first echo, so the short line is already in the pipe
    // once the file is seen.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(at("started")); }));
    // Given the time to arrive, the line still reaches neither the view nor the log.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(controller->logText(), "");
    EXPECT_FALSE(controller->platform.log.contains("a short line"));

    writeFile(at("release"), "");
    background.join();
    // The 13 bytes of the first line and the 9 of the second arrive as one chunk of 22 at the end
    // of the output, so a single newline precedes them both.
    EXPECT_TRUE(waitUntil([&] { return controller->logText() == "\na short line\nthe rest\n"; }))
        << controller->logText();
    EXPECT_TRUE(controller->platform.log.contains(": a short line\nthe rest\n"));
}

TEST_P(PrivilegedRunTest, MainThreadRunReturnsOnlyWhenTheBackgroundRunHasEnded)
{
    // The two files bracket a sleep of one second: "started" proves that the run is under way,
    // "ended" that it has finished.
    const std::string longRun = writeScript(
        at("long"), "echo > '" + at("started").string() + "'\nsleep 1\necho > '" + at("ended").string() + "'");
    std::thread background([&] { EXPECT_EQ(run(longRun, {}), 0); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(at("started")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(at("started")));

    EXPECT_EQ(run("/bin/true", {}), 0);
    // /bin/true alone would be done long before the second is over, so finding "ended" here shows
    // that the main thread's run waited.
    EXPECT_TRUE(fs::exists(at("ended")));
    background.join();
}

// Chunks that tell apart by their text: chunk i is its number, repeated.
std::string numberedChunks(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string chunk;
        // For chunk 3 the 8 bytes of "chunk 3 " fit exactly 128 times. For chunk 10 the 9 bytes of
        // "chunk 10 " go in 114 times, making 1026, and the resize cuts off the last 2.
        while (chunk.size() < 1024)
            chunk += "chunk " + std::to_string(i) + " ";
        chunk.resize(1024);
        text += chunk;
    }
    return text;
}

TEST_P(PrivilegedRunTest, OutputFasterThanTheMainThreadReachesTheViewWholeAndInOrder)
{
    // Several times what may wait for the main thread, so that the run
    // waits for it and the appends are carried over together.
    const int count = 3 * int(LogViewFeed::kWaitingLimit / 1024);
    const std::string payload = numberedChunks(count);
    const std::string file = writeFile(at("payload"), payload);
    controller->app->logUi()->setString("Welcome!");

    std::thread background([&] { EXPECT_EQ(run("/bin/cat", {file.c_str()}), 0); });
    std::string expected = "Welcome!";
    for (int i = 0; i < count; ++i)
        expected += "\n" + payload.substr(std::size_t(i) * 1024, 1024);
    // The wait must come before the join: the background run holds back when too much is waiting
    // for the main thread, so joining first could leave each waiting for the other. Sizes are
    // compared first, the text itself afterwards.
    EXPECT_TRUE(waitUntil([&] { return controller->logText().size() == expected.size(); }, std::chrono::seconds(60)))
        << controller->logText().size();
    background.join();
    // A plain truth check keeps a failure from printing both long texts in full.
    EXPECT_TRUE(controller->logText() == expected);
    const std::vector<std::string> lines = controller->platform.log.lines();
    // One status line comes first, so chunk i is on line i + 1. The assertion also keeps the
    // indexing below within the vector.
    ASSERT_EQ(lines.size(), std::size_t(count) + 1);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(lines[std::size_t(i) + 1], ": " + payload.substr(std::size_t(i) * 1024, 1024)) << i;
    EXPECT_TRUE(controller->standardOutput() == payload);
}

TEST_P(PrivilegedRunTest, AMainThreadBlockedInARunNeverHoldsUpAFloodingBackgroundRun)
{
    // The background command writes far more than may wait for the main
    // thread, then waits for the main thread's command, which waits for the
    // flood to have been read: only a relay that does not wait for a main
    // thread blocked in a run lets both end.
    const std::string file = writeFile(at("payload"), numberedChunks(4 * int(LogViewFeed::kWaitingLimit / 1024)));
    // The script reports "flooded" only after cat has written everything, which needs the relay to
    // keep reading, and then stays alive until "release" appears.
    const std::string flood =
        writeScript(at("flood"), "cat '" + file + "'\necho > '" + at("flooded").string() + "'\nwhile [ ! -e '" +
                                     at("release").string() + "' ]; do sleep 0.05; done");
    // Waits at most 600 times 0.05 seconds, about 30 seconds, for the flood. "saw" is written only
    // if the flood got through, but "release" in either case, so that the background script ends
    // even when the test fails.
    const std::string release = writeScript(
        at("release-it"), "i=0\nwhile [ ! -e '" + at("flooded").string() +
                              "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n[ -e '" +
                              at("flooded").string() + "' ] && echo saw > '" + at("saw").string() + "'\necho > '" +
                              at("release").string() + "'");
    controller->app->logUi()->setString("");
    std::thread background([&] { EXPECT_EQ(run(flood, {}), 0); });
    EXPECT_EQ(run(release, {}), 0);
    EXPECT_TRUE(fs::exists(at("saw")));
    background.join();
}

// The death test's child writes the log and the count of start attempts out
// on its way, so that the parent can count them.
RecordingLog* logToReport = nullptr;
// Raised by CountingSession for each start asked for and printed by reportLogAndExit just before
// the process ends.
std::atomic<int> startAttempts{0};

// Given to the controller as its way to end the program. The "log: " prefix and the "attempts: "
// line are what the death test's matcher searches for.
void reportLogAndExit(int status)
{
    for (const std::string& line : logToReport->lines())
        std::fprintf(stderr, "log: %s\n", line.c_str());
    std::fprintf(stderr, "attempts: %d\n", startAttempts.load());
    platform::exitNow(status);
}

// The real layer, counting the starts asked of it.
class CountingSession final : public platform::AuthorizationSession {
public:
    explicit CountingSession(platform::AuthorizationRef inner) : inner_(std::move(inner)) {}
    platform::OSStatus copyRights(const platform::AuthorizationRights& rights,
                                  const platform::AuthorizationEnvironment* environment, std::uint32_t flags) override
    {
        return inner_->copyRights(rights, environment, flags);
    }
    platform::OSStatus executeWithPrivileges(const char* path, std::uint32_t flags, const char* const* arguments,
                                             std::unique_ptr<platform::CommandOutput>& output) override
    {
        // Counted before the call is passed on, so that a start that fails counts too.
        ++startAttempts;
        return inner_->executeWithPrivileges(path, flags, arguments, output);
    }
    void free(std::uint32_t flags) override { inner_->free(flags); }

private:
    platform::AuthorizationRef inner_;
};

class CountingLayer final : public platform::Authorization {
public:
    explicit CountingLayer(std::unique_ptr<platform::Authorization> inner) : inner_(std::move(inner)) {}
    platform::OSStatus create(const platform::AuthorizationRights* rights,
                              const platform::AuthorizationEnvironment* environment, std::uint32_t flags,
                              platform::AuthorizationRef& reference) override
    {
        const platform::OSStatus status = inner_->create(rights, environment, flags, reference);
        // Only a reference that was really handed out is wrapped. The wrapper takes ownership of
        // the real one and takes its place, and the status goes back unchanged.
        if (reference)
            reference = std::make_unique<CountingSession>(std::move(reference));
        return status;
    }
    void waitForChildren() override { inner_->waitForChildren(); }

private:
    std::unique_ptr<platform::Authorization> inner_;
};

TEST_P(PrivilegedRunTest, CommandThatCannotStartEndsTheProgramAfterThreeAttempts)
{
    // In this style the child starts the test program afresh and runs this test from its
    // beginning, so its count of attempts starts at 0.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The file is executable, so the lookup finds it, but the system cannot run it because its
    // interpreter does not exist. That makes it a failed start and not a usage error.
    writeFile(at("bin/broken"), "#!/nonexistent/interpreter\n", 0755);
    controller = std::make_unique<Controller>(std::make_unique<CountingLayer>(makeLayer(GetParam(), folder.path())),
                                              at("bin").string(), &reportLogAndExit);
    // Set before the call that ends the process, because reportLogAndExit reads the log through
    // this pointer.
    logToReport = &controller->platform.log;
    ASSERT_TRUE(controller->app->prepareEnvironmentWithIcon(nullptr, kLaunchPrompt));

    auto oneStatusLine = [](const std::string& output) {
        std::size_t count = 0;
        for (std::size_t at = output.find("log: Auth Status: "); at != std::string::npos;
             at = output.find("log: Auth Status: ", at + 1))
            ++count;
        // Three attempts must leave a single status line, so a line logged for each attempt would
        // fail here even with the right status.
        return count == 1 && output.find("log: Auth Status: -60031\n") != std::string::npos &&
               output.find("attempts: 3\n") != std::string::npos;
    };
    EXPECT_EXIT(sudo({"sudo", "broken"}), testing::ExitedWithCode(255), testing::Truly(oneStatusLine));
}

INSTANTIATE_TEST_SUITE_P(Layers, PrivilegedRunTest, testing::Values(LayerMode::Helper, LayerMode::Direct), modeName);

}  // namespace
}  // namespace tunnelry::test
