// Programs started beside the desktop tests, detached from them.
#include "DetachedProgram.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tunnelry::test {

std::string startDetached(std::vector<std::string> arguments, pid_t& pid, bool waitForLine)
{
    // Made before the fork: the test process has threads.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int ready[2];
    int reported[2];
    if (::pipe(ready) != 0 || ::pipe(reported) != 0)
        return {};
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t program = ::fork();
        if (program == 0) {
            ::close(reported[0]);
            ::close(reported[1]);
            if (ready[0] != 3)
                ::close(ready[0]);
            ::dup2(ready[1], 3);
            if (ready[1] != 3)
                ::close(ready[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        [[maybe_unused]] const ssize_t n = ::write(reported[1], &program, sizeof program);
        ::_exit(0);
    }
    ::waitpid(middle, nullptr, 0);
    ::close(ready[1]);
    ::close(reported[1]);
    if (::read(reported[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid))
        pid = -1;
    ::close(reported[0]);
    std::string line;
    if (!waitForLine) {
        ::close(ready[0]);
        return line;
    }
    pollfd readable{ready[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) == 1) {
        char chunk[256];
        const ssize_t n = ::read(ready[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        line.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    return line.substr(0, line.find('\n'));
}

// Ends the programs when this process ends, however it ends: a detached
// watcher waits for the pipe that only this process holds open to close.
void endWithThisProcess(const std::vector<pid_t>& programs)
{
    int held[2];
    if (::pipe2(held, O_CLOEXEC) != 0)
        return;
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0) {
            ::close(held[1]);
            char byte;
            while (::read(held[0], &byte, 1) > 0) {
            }
            for (pid_t pid : programs)
                if (pid > 0)
                    ::kill(pid, SIGTERM);
            ::_exit(0);
        }
        ::_exit(0);
    }
    ::waitpid(middle, nullptr, 0);
    ::close(held[0]);
    // held[1] stays open, unseen by any command (close-on-exec), until
    // this process ends.
}

}  // namespace tunnelry::test
