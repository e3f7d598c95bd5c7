// The command front end and the privileged runner, on the real Linux
// authorization layer in both its modes, with stub commands that record
// how they were run.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ControllerFixture.h"
#include "privileged/CommandLookup.h"

namespace tunnelry::test {
namespace {

using testing::ElementsAre;

class PrivilegedRunTest : public testing::TestWithParam<LayerMode> {
protected:
    void SetUp() override
    {
        // A PATH naming other folders must change nothing.
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        ::setenv("PATH", ((folder / "pathonly") + ":" + savedPath_).c_str(), 1);

        controller = std::make_unique<Controller>(folder, makeLayer(GetParam(), folder),
                                                  (folder / "bin") + "::" + (folder / "sbin") + "/:");
        ASSERT_TRUE(controller->delegate.prepareEnvironmentWithIcon(nullptr, kLaunchPrompt));
    }
    void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

    // A stub command that writes its label and each argument in brackets
    // to the file "ran".
    std::string recorder(const std::string& name)
    {
        return folder.script(name, "{ printf '%s' '" + name + "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; } > '" +
                                       (folder / "ran") + "'");
    }

    int sudo(const std::vector<std::string>& elements)
    {
        std::vector<const char*> argv;
        for (const std::string& element : elements)
            argv.push_back(element.c_str());
        return controller->delegate.sudo(static_cast<int>(argv.size()), argv.data());
    }

    std::int32_t run(const char* command, std::vector<const char*> arguments)
    {
        arguments.push_back(nullptr);
        return controller->delegate.runCommand(command, arguments.data());
    }

    TempFolder folder;
    std::unique_ptr<Controller> controller;

private:
    std::string savedPath_;
};

struct FrontEndCase {
    std::vector<std::string> argv;  // "@" at the start of an element stands for the test's folder
    int result;
    std::string ran;                // what the stub recorded; empty: nothing ran
    std::string notFound;           // the element named in "Unable to find"; "@" as above
};

TEST_P(PrivilegedRunTest, FrontEndFindsAndRunsOnlyWhatItShould)
{
    recorder("bin/tool");
    recorder("bin/both");
    recorder("sbin/both");
    recorder("pathonly/elsewhere");
    folder.write("plain", "not a program", 0644);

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
    auto expand = [&](std::string text) {
        if (!text.empty() && text[0] == '@')
            text = folder.path() + text.substr(1);
        return text;
    };
    for (const FrontEndCase& c : cases) {
        std::vector<std::string> argv;
        std::transform(c.argv.begin(), c.argv.end(), std::back_inserter(argv), expand);
        SCOPED_TRACE(testing::PrintToString(argv));
        std::filesystem::remove(folder / "ran");
        controller->clearOutputs();

        EXPECT_EQ(sudo(argv), c.result);
        EXPECT_EQ(exists(folder / "ran") ? readFile(folder / "ran") : "", c.ran);
        if (c.result == 0)
            EXPECT_EQ(controller->standardError(), "");
        else if (c.notFound.empty())
            EXPECT_EQ(controller->standardError(), kUsageText);
        else
            EXPECT_EQ(controller->standardError(), "Unable to find " + expand(c.notFound) + "\n" + kUsageText);
    }
}

TEST_P(PrivilegedRunTest, CommandRunsInACleanEnvironmentWithNoInput)
{
    ::setenv("TUNNELRY_TEST_MARK", "must not pass", 1);
    folder.script("bin/probe", "env > '" + (folder / "env") + "'\nreadlink /proc/self/fd/0 > '" + (folder / "stdin") + "'");
    EXPECT_EQ(sudo({"sudo", "probe"}), 0);
    ::unsetenv("TUNNELRY_TEST_MARK");

    std::vector<std::string> variables;
    std::istringstream lines(readFile(folder / "env"));
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("PWD="))  // the shell's own
            variables.push_back(line);
    std::sort(variables.begin(), variables.end());
    EXPECT_THAT(variables, ElementsAre("LANG=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"));
    EXPECT_EQ(readFile(folder / "stdin"), "/dev/null\n");
}

TEST_P(PrivilegedRunTest, OutputIsRelayedInChunksOf1024Bytes)
{
    const std::string first(1024, 'a');
    const std::string last(476, 'b');
    const std::string payload = folder.write("payload", first + last);

    EXPECT_EQ(run("/bin/cat", {payload.c_str()}), 0);
    EXPECT_THAT(controller->log.lines(), ElementsAre("Auth Status: 0", ": " + first, ": " + last));
    EXPECT_EQ(controller->logView->string(), "\n" + first + "\n" + last);
    EXPECT_EQ(controller->standardOutput(), first + last);
}

TEST_P(PrivilegedRunTest, ZeroByteEndsTheTextButNotStandardOutput)
{
    const std::string bytes("abc\0def\n", 8);
    const std::string payload = folder.write("payload", bytes);
    controller->logView->setString("Welcome!");

    EXPECT_EQ(run("/bin/cat", {payload.c_str()}), 0);
    EXPECT_THAT(controller->log.lines(), ElementsAre("Auth Status: 0", ": abc"));
    EXPECT_EQ(controller->logView->string(), "Welcome!\nabc");
    EXPECT_EQ(controller->standardOutput(), bytes);
}

TEST_P(PrivilegedRunTest, SilentCommandLogsOnlyItsStatus)
{
    controller->logView->setString("Welcome!");
    EXPECT_EQ(run("/bin/true", {}), 0);
    EXPECT_THAT(controller->log.lines(), ElementsAre("Auth Status: 0"));
    EXPECT_EQ(controller->logView->string(), "Welcome!");
    EXPECT_EQ(controller->standardOutput(), "");
}

TEST_P(PrivilegedRunTest, FailingViewDoesNotStopTheRelay)
{
    const std::string payload = folder.write("payload", "line\n");
    controller->logView->failing = true;
    EXPECT_EQ(run("/bin/cat", {payload.c_str()}), 0);
    EXPECT_EQ(controller->standardOutput(), "line\n");
    EXPECT_THAT(controller->log.lines(), ElementsAre("Auth Status: 0", ": line\n"));
}

TEST_P(PrivilegedRunTest, BackgroundRunHandsAppendsToTheMainThreadInOrder)
{
    const std::string first(1024, 'x');
    const std::string payload = folder.write("payload", first + "tail");

    std::thread background([&] { EXPECT_EQ(run("/bin/cat", {payload.c_str()}), 0); });
    background.join();
    EXPECT_EQ(controller->logView->string(), "");  // nothing touched off the main thread
    EXPECT_EQ(controller->mainLoop.pending(), 2u);
    controller->mainLoop.runPending();
    EXPECT_EQ(controller->logView->string(), "\n" + first + "\ntail");
}

TEST_P(PrivilegedRunTest, MainThreadRunReturnsOnlyWhenTheBackgroundRunHasEnded)
{
    const std::string longRun = folder.script(
        "long", "echo > '" + (folder / "started") + "'\nsleep 1\necho > '" + (folder / "ended") + "'");
    std::thread background([&] { EXPECT_EQ(run(longRun.c_str(), {}), 0); });
    while (!exists(folder / "started"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    EXPECT_EQ(run("/bin/true", {}), 0);
    EXPECT_TRUE(exists(folder / "ended"));
    background.join();
}

TEST_P(PrivilegedRunTest, CommandThatCannotStartEndsTheProgramAfterThreeAttempts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    folder.write("bin/broken", "#!/nonexistent/interpreter\n", 0755);
    controller->log.echo = true;

    auto oneStatusLine = [](const std::string& output) {
        std::size_t count = 0;
        for (std::size_t at = output.find("Auth Status: "); at != std::string::npos;
             at = output.find("Auth Status: ", at + 1))
            ++count;
        return count == 1 && output.find("Auth Status: -60031") != std::string::npos;
    };
    EXPECT_EXIT(sudo({"sudo", "broken"}), testing::ExitedWithCode(255), testing::Truly(oneStatusLine));
}

INSTANTIATE_TEST_SUITE_P(Layers, PrivilegedRunTest, testing::Values(LayerMode::Helper, LayerMode::Direct), modeName);

}  // namespace
}  // namespace tunnelry::test
