// A program that a test starts.
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "SpawnActions.h"

namespace tunnelry::test {

namespace {

// Starts a program with posix_spawn, signals it and collects its exit status. The two constructors
// differ only in the file actions they prepare for spawn. A failed start leaves pid_ at -1, so
// running() is false and the later calls do nothing. An ended child counts as running until
// waitFor has collected it; up to then the system keeps its pid, so a signal cannot reach a
// stranger.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            SpawnActions& actions)
{
    if (arguments.empty())
        return -1;
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // argv[0] is taken as a path; PATH is not searched.
    return ::posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           const std::filesystem::path& errorFile, const std::filesystem::path& outputFile)
{
    SpawnActions actions;
    // With O_APPEND each write goes to the end of the file, so output and errors can share one
    // file, opened twice, without overwriting each other.
    posix_spawn_file_actions_addopen(actions.get(), 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (!outputFile.empty())
        posix_spawn_file_actions_addopen(actions.get(), 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_ = spawn(arguments, environment, actions);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           int inputAndOutput, const std::filesystem::path& errorFile)
{
    SpawnActions actions;
    // The copies made by dup2 stay open in the new program even if the descriptor itself is marked
    // close-on-exec.
    posix_spawn_file_actions_adddup2(actions.get(), inputAndOutput, 0);
    posix_spawn_file_actions_adddup2(actions.get(), inputAndOutput, 1);
    posix_spawn_file_actions_addopen(actions.get(), 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_ = spawn(arguments, environment, actions);
}

ChildProcess::~ChildProcess()
{
    // SIGKILL cannot be caught, so the wait after it comes to an end, and it leaves no zombie
    // behind.
    if (running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::optional<int> ChildProcess::waitFor(std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Asks at least once, so that a timeout of zero tells whether it ended.
    while (running()) {
        int status = 0;
        // With WNOHANG the result is 0 while the child runs and its pid once it has ended. An end
        // by signal is stored as -1, which is still a value, so running() turns false.
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void ChildProcess::terminate()
{
    // The check also guards against a pid of -1, with which kill would signal every process the
    // user may signal.
    if (running())
        ::kill(pid_, SIGTERM);
}

std::optional<int> ChildProcess::stop(std::chrono::seconds timeout)
{
    terminate();
    return waitFor(timeout);
}

std::vector<std::string> ChildProcess::inheritedEnvironment()
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    return environment;
}

}  // namespace tunnelry::test
