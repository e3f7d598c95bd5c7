// The OpenVPN run that changed the system's name servers, told apart from
// every other process by what the kernel says of it: its process id, its
// start time (a reused id has another) and the login user of its session.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace tunnelry::dns {

struct TunnelRun {
    pid_t pid = 0;
    unsigned long long startTime = 0;  // clock ticks after boot, field 22 of /proc/PID/stat
    // The audit login user (/proc/PID/loginuid): set once at login and kept
    // across pkexec and every exec below it, so it names the session whose
    // program started the run even though OpenVPN runs as root. None when
    // the session has no login user (a service, a container).
    std::optional<uid_t> user = {};

    bool operator==(const TunnelRun&) const = default;
};

// The run of the process pid as proc (the system's /proc) shows it; none
// when there is no such process.
std::optional<TunnelRun> tunnelRunOf(pid_t pid, const std::filesystem::path& proc = "/proc");

// True when no process is that run any more: none with its id, one with
// its id but another start time, or only a zombie of it.
bool isGone(const TunnelRun& run, const std::filesystem::path& proc = "/proc");

// "user 1000" or "no login user", for messages.
std::string userText(const TunnelRun& run);

}  // namespace tunnelry::dns
