// Starting one command with rights, the same way in the root helper and in
// the program itself when it runs as root: execve of an absolute path (no
// shell, no PATH search), a clean environment, standard input from
// /dev/null, standard output on the caller's pipe, standard error
// inherited, no other descriptor, and a child that is killed when its parent
// goes away.
#pragma once

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tunnelry::helper {

// The whole environment of a command: nothing of the caller's reaches a
// program that runs as root.
inline const char* const kCleanEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", nullptr};

struct SpawnResult {
    pid_t pid = -1;  // the started command
    int error = 0;   // errno of the failed start, 0 on success
};

// Starts path with argv (argv[0] included, ended by nullptr) and its
// standard output on stdoutFd. The start is only reported once the command
// has been executed or has failed to be: a failed execve comes back through
// a close-on-exec pipe as its errno, and that child is reaped here (unless a
// concurrent wait got to it first).
//
// Between fork and execve only async-signal-safe calls are made, since the
// caller may be a program with several threads.
inline SpawnResult spawnCommand(const char* path, const std::vector<const char*>& argv, int stdoutFd,
                                bool ownProcessGroup)
{
    if (path == nullptr || path[0] != '/')
        return {-1, ENOENT};
    int statusPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC) != 0)
        return {-1, errno};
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
        if (ownProcessGroup)
            ::setpgid(0, 0);
        // The command must not outlive the one that started it. The signal
        // is tied to the thread that forked; the callers wait for the
        // command on that same thread, so it outlives the command.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            fail(errno);
        if (::getppid() != parent)
            fail(ESRCH);  // the parent went away before the signal was armed
        // The caller may block or ignore signals (the helper blocks them for
        // its signalfd); the command starts with the defaults.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            ::sigaction(s, &defaults, nullptr);

        if (stdoutFd == STDOUT_FILENO) {
            ::fcntl(STDOUT_FILENO, F_SETFD, 0);
        } else if (::dup2(stdoutFd, STDOUT_FILENO) < 0) {
            fail(errno);
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0)
            fail(errno);
        if (devNull != STDIN_FILENO) {
            if (::dup2(devNull, STDIN_FILENO) < 0)
                fail(errno);
            ::close(devNull);
        }
        // The command gets its three standard streams and nothing else of
        // its parent's (the status pipe closes with the execve too).
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(path, const_cast<char* const*>(argv.data()), const_cast<char* const*>(kCleanEnvironment));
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
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return {-1, error};
    }
    return {pid, 0};
}

}  // namespace tunnelry::helper
