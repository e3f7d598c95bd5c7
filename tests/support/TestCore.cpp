// Fixtures without Qt, shared by every suite.
#include "TestCore.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SpawnActions.h"

// Gives the suites scratch folders, files with an exact mode, commands with captured output,
// bounded waits and a home of their own. runTestsWithoutQt sets up the PrivateHome before the
// first test, so a command started without an environment of its own inherits the changed
// variables through environ. Both forms of runCommand end in run, which catches the output in
// files of a TempFolder. The folders are removed by destructors, which ignore errors.
extern char** environ;

namespace tunnelry::test {

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "tunnelry-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    // Taking the error code keeps the destructor from throwing. Symlinks are passed over below
    // because setting permissions follows them and could change something outside the folder.
    std::error_code error;
    // Folders a test made read-only (a root-owned bundle, a mode 0500 folder)
    // are opened up first so that everything goes.
    for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string writeFile(const fs::path& path, const std::string& content, mode_t mode)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    {
        // The inner block closes the file before the function returns; a script still open for
        // writing could not be executed.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        // A stream stays failed, so this one check covers the opening, the writing and the flush.
        if (!out.flush())
            throw std::runtime_error("cannot write " + path.string());
    }
    // Set after the writing, so a mode without write permission does not get in the way. chmod
    // also gives the exact mode, where creation would have been cut by the umask.
    if (::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot set the mode of " + path.string());
    return path.string();
}

std::string writeScript(const fs::path& path, const std::string& body, mode_t mode)
{
    return writeFile(path, "#!/bin/sh\n" + body + "\n", mode);
}

namespace {

// Waits without a time limit. A command that cannot be started or is ended by a signal leaves the
// status at its default.
CommandResult run(const std::vector<std::string>& arguments, char* const* environment)
{
    CommandResult result;
    if (arguments.empty())
        return result;
    const TempFolder scratch;
    // Files and not pipes: a child could fill a pipe and block while the parent sits in waitpid,
    // but a file takes all its output.
    const fs::path output = scratch.path() / "output";
    const fs::path errors = scratch.path() / "errors";
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(actions.get(), 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // A name without a slash is looked up in PATH, unlike in ChildProcess.
    if (::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environment) != 0)
        return result;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.output = readFile(output);
    result.errors = readFile(errors);
    return result;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& arguments)
{
    return run(arguments, environ);
}

CommandResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    // The pointers lead into the caller's strings, which outlive the call because run returns only
    // after the child has ended.
    std::vector<char*> envp;
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    return run(arguments, envp.data());
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    for (const auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asks once more after the deadline, so a condition met during the last sleep still counts,
    // and a timeout of zero asks exactly once.
    return condition();
}

// Returns what was read by the end of input, by enough or by the timeout, without telling which of
// them stopped it. The descriptor stays non-blocking afterwards.
std::string readUntilEnd(int fd, std::chrono::milliseconds timeout,
                         const std::function<bool(const std::string& said)>& enough)
{
    std::string said;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    for (const auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
        if (enough && enough(said))
            break;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        // A negative result mostly means that nothing has come yet. Other errors are treated alike
        // and retried until the timeout.
        if (n > 0)
            said.append(buffer, static_cast<std::size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return said;
}

// Needs the arguments as the program got them, since InitGoogleTest removes the flags it knows
// from argv.
bool listsTestsOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--gtest_list_tests")
            return true;
    return false;
}

PrivateHome::PrivateHome()
{
    // Requests of the tests go to 127.0.0.1 only, never through a proxy of
    // the machine's.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(name);
    std::string home = (fs::temp_directory_path() / "tunnelry-home-XXXXXX").string();
    if (::mkdtemp(home.data())) {
        path_ = home;
        ::setenv("HOME", home.c_str(), 1);
        // These variables take precedence over HOME where they are set, so changing HOME alone
        // could still lead to the machine's own folders.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            ::setenv(name, (home + "/" + name).c_str(), 1);
    }
}

PrivateHome::~PrivateHome()
{
    // Empty when mkdtemp failed; then there is no folder to remove.
    if (path_.empty())
        return;
    std::error_code error;
    fs::remove_all(path_, error);
}

int runTestsWithoutQt(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Has to be a named object: a temporary would be destroyed, and the home removed, before the
    // first test ran.
    const PrivateHome home;
    return RUN_ALL_TESTS();
}

}  // namespace tunnelry::test
