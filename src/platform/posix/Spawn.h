// Starting one program: execve of an absolute path (no shell, no PATH
// search), standard input from /dev/null or a given descriptor, standard
// output and error inherited or on given descriptors, no other descriptor
// but those named to be passed on, signals at their defaults, and by default a clean
// environment and a child that is killed when the thread that started it
// ends. Used by the root helper, by the program when it runs as root, by the
// driver tools and by the start of the elevation program.
#pragma once

#include <span>

#include <sys/types.h>

namespace tunnelry::posix {

// The whole environment of a command that runs with rights: nothing of the
// caller's reaches it.
inline const char* const kCleanEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", nullptr};

struct SpawnOptions {
    int standardInput = -1;        // -1: /dev/null
    int standardOutput = -1;       // -1: this process's own
    int standardError = -1;        // -1: this process's own
    bool ownProcessGroup = false;  // the command leads a process group of its own
    bool dieWithParent = true;     // SIGKILL when the starting thread ends (PR_SET_PDEATHSIG)
    // The command's environment; nullptr passes this process's own.
    const char* const* environment = kCleanEnvironment;
    // Descriptors above the standard streams that the command gets under
    // their own numbers (as /proc/self/fd/N), close-on-exec or not here.
    std::span<const int> passedOn = {};
};

struct SpawnResult {
    pid_t pid = -1;  // the started command
    int error = 0;   // errno of the failed start, 0 on success
};

// Starts path with argv (argv[0] included, ended by nullptr). The start is
// only reported once the command has been executed or has failed to be: a
// failed execve comes back through a close-on-exec pipe as its errno, and
// that child is reaped here.
//
// Between fork and execve only async-signal-safe calls are made, since the
// caller may be a program with several threads.
SpawnResult spawn(const char* path, const char* const* argv, const SpawnOptions& options = {});

// waitpid for pid, retried when interrupted; the wait status, or -1 when
// there is no such child.
int waitForExit(pid_t pid);

}  // namespace tunnelry::posix
