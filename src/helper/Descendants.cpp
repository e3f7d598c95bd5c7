// Finding and ending every process below the helper.
#include "helper/Descendants.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/UniqueFd.h"

namespace tunnelry::helper {
namespace {

struct ProcessState {
    pid_t parent = 0;
    char state = '?';
};

// The parent and state fields of /proc/PID/stat; the command name before
// them may hold any character, so the fields are read after its last ")".
std::optional<ProcessState> readState(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size())
        return std::nullopt;
    ProcessState state;
    state.state = text[close + 2];
    state.parent = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
    return state;
}

std::map<pid_t, ProcessState> allProcesses()
{
    std::map<pid_t, ProcessState> processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        if (const std::optional<ProcessState> state = readState(pid))
            processes[pid] = *state;
    }
    return processes;
}

// Signals pid only while it is still the process that was found below the
// helper: its pidfd pins it, and its parent is checked again through it.
void signalDescendant(pid_t pid, pid_t parent, int signal)
{
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process)
        return;
    const std::optional<ProcessState> now = readState(pid);
    if (!now || now->parent != parent)
        return;
    ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0);
}

// Reaps every child that has ended; true when no child is left at all. As
// the subreaper of everything below it, the helper inherits every orphan
// there, so "no child to wait for" is the one sure sign that nothing is left
// below it: a look at /proc can miss a child that is being forked while its
// parent exits.
bool noChildLeft()
{
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0 || (pid < 0 && errno == EINTR))
            continue;
        return pid < 0 && errno == ECHILD;
    }
}

struct Descendant {
    pid_t pid;
    pid_t parent;
    bool live;  // not a zombie waiting to be reaped
    char state;
};

std::vector<Descendant> below()
{
    const std::map<pid_t, ProcessState> processes = allProcesses();
    std::vector<Descendant> found;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& [pid, state] : processes) {
            if (state.parent != parent)
                continue;
            parents.push_back(pid);
            found.push_back({pid, parent, state.state != 'Z' && state.state != 'X', state.state});
        }
    }
    return found;
}

// Signals every live process below this one; false when there was none.
bool signalAll(int signal)
{
    bool any = false;
    for (const Descendant& descendant : below()) {
        if (!descendant.live)
            continue;
        any = true;
        signalDescendant(descendant.pid, descendant.parent, signal);
    }
    return any;
}

// Stops everything below this one, so that nothing forks while it is being
// killed: stopped processes fork no more, and each look finds the children
// forked before the stop reached their parents, until a look finds every
// live one stopped.
void freezeAll()
{
    constexpr int kLooks = 100;
    for (int look = 0; look < kLooks; ++look) {
        bool running = false;
        for (const Descendant& descendant : below()) {
            if (!descendant.live || descendant.state == 'T' || descendant.state == 't')
                continue;
            running = true;
            signalDescendant(descendant.pid, descendant.parent, SIGSTOP);
        }
        if (!running)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

std::vector<pid_t> liveDescendants()
{
    std::vector<pid_t> live;
    for (const Descendant& descendant : below())
        if (descendant.live)
            live.push_back(descendant.pid);
    return live;
}

bool isSelfOrBelow(pid_t process, pid_t ancestor)
{
    // A chain of parents ends at the first process (1) or at one that has
    // gone; the bound keeps a /proc read during a fork from looping.
    for (int step = 0; process > 1 && step < 4096; ++step) {
        if (process == ancestor)
            return true;
        const std::optional<ProcessState> state = readState(process);
        if (!state)
            return false;
        process = state->parent;
    }
    return process == ancestor;
}

void endDescendants(std::chrono::milliseconds grace)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kStep = std::chrono::milliseconds(20);
    if (noChildLeft())
        return;
    signalAll(SIGTERM);
    for (const auto deadline = Clock::now() + grace; Clock::now() < deadline;) {
        std::this_thread::sleep_for(kStep);
        if (noChildLeft())
            return;
    }
    // Whatever forks, leaves its session and exits while it ignores SIGTERM
    // is frozen and killed, round after round, until no child is left; the
    // helper does not go before it, since what it leaves would go on as root.
    for (;;) {
        freezeAll();
        signalAll(SIGKILL);
        if (noChildLeft())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (noChildLeft())
            return;
    }
}

}  // namespace tunnelry::helper
