// Starting one program from an absolute path, with its standard streams and the descriptors passed on.
#include "platform/posix/Spawn.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tunnelry::posix {
namespace {

// Puts fd on target for the command; fd may already be target.
bool placeOn(int fd, int target)
{
    if (fd == target)
        return ::fcntl(target, F_SETFD, 0) == 0;
    return ::dup2(fd, target) >= 0;
}

}  // namespace

SpawnResult spawn(const char* path, const char* const* argv, const SpawnOptions& options)
{
    if (path == nullptr || path[0] != '/')
        return {-1, ENOENT};
    int statusPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC) != 0)
        return {-1, errno};
    char* const* environment =
        options.environment ? const_cast<char* const*>(options.environment) : environ;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(statusPipe[0]);
        ::close(statusPipe[1]);
        return {-1, error};
    }
    if (pid == 0) {
        auto fail = [&](int error) {
            (void)!::write(statusPipe[1], &error, sizeof error);
            ::_exit(127);
        };
        if (options.ownProcessGroup)
            ::setpgid(0, 0);
        if (options.dieWithParent) {
            // The signal is tied to the thread that forked; the callers
            // wait for the command on that same thread.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
                fail(errno);
            if (::getppid() != parent)
                fail(ESRCH);  // the parent went away before the signal was armed
        }
        // The caller may block or ignore signals (the helper blocks them for
        // its signalfd); the command starts with the defaults.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            ::sigaction(s, &defaults, nullptr);

        // Output and error first: the input may be the same descriptor.
        if (options.standardOutput >= 0 && !placeOn(options.standardOutput, STDOUT_FILENO))
            fail(errno);
        if (options.standardError >= 0 && !placeOn(options.standardError, STDERR_FILENO))
            fail(errno);
        if (options.standardInput >= 0) {
            if (!placeOn(options.standardInput, STDIN_FILENO))
                fail(errno);
        } else {
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull < 0)
                fail(errno);
            if (devNull != STDIN_FILENO) {
                if (::dup2(devNull, STDIN_FILENO) < 0)
                    fail(errno);
                ::close(devNull);
            }
        }
        // The command gets its three standard streams and the descriptors
        // passed on, and nothing else of its parent's (the status pipe
        // closes with the execve too).
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        for (const int fd : options.passedOn)
            if (fd <= STDERR_FILENO || ::fcntl(fd, F_SETFD, 0) != 0)
                fail(fd <= STDERR_FILENO ? EINVAL : errno);
        ::execve(path, const_cast<char* const*>(argv), environment);
        fail(errno);
    }
    ::close(statusPipe[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(statusPipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(statusPipe[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        waitForExit(pid);
        return {-1, error};
    }
    return {pid, 0};
}

int waitForExit(pid_t pid)
{
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    return reaped == pid ? status : -1;
}

}  // namespace tunnelry::posix
