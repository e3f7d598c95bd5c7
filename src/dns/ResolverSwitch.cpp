// The switch of the system's name lookups to the VPN's servers and back.
#include "dns/ResolverSwitch.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/Spawn.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

namespace tunnelry::dns {
namespace fs = std::filesystem;
namespace {

// The entry under which resolvconf keeps the tunnel's servers.
std::string resolvconfEntry(const std::string& device)
{
    // up() adds the entry and restoreLocked() deletes it by this same name, tun0.tunnelry for
    // tun0; the suffix keeps it apart from an entry under the plain device name.
    return device + ".tunnelry";
}

// Every file that is read here is small: a resolver file, or what this
// program wrote. A larger one is not read (and not saved) at all.
constexpr std::size_t kMaxFileSize = 1 << 20;

std::optional<std::string> readBounded(int fd)
{
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) > kMaxFileSize)
        return std::nullopt;
    std::string text(kMaxFileSize + 1, '\0');
    const std::size_t size = posix::readAll(fd, text.data(), text.size());
    if (errno != 0 || size > kMaxFileSize)
        return std::nullopt;
    text.resize(size);
    return text;
}

// The system's resolver file, through the link that it often is.
std::optional<std::string> readResolverFile(const fs::path& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return readBounded(fd.get());
}

// A file of the state folder: written by this program, never a link.
std::optional<std::string> readStateFile(const fs::path& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return readBounded(fd.get());
}

// In place, keeping the file's owner and mode: /etc/resolv.conf may be a
// mount point or a link that a rename would replace.
bool writeInPlace(const fs::path& path, const std::string& text)
{
    // The mode counts only when the file has to be made. close() is part of the test because a
    // write error may show only then.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return fd && posix::writeAll(fd.get(), text) && ::fsync(fd.get()) == 0 && fd.close();
}

// Whole or not at all, and on the disk before the resolver file changes.
bool writeStateFile(const fs::path& path, const std::string& text)
{
    // The text goes to a neighbour in the same folder, since rename replaces a file in one step
    // only within one file system. A .partial left by a run that broke off is emptied by the next.
    const fs::path partial = path.string() + ".partial";
    UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || !posix::writeAll(fd.get(), text) || ::fsync(fd.get()) != 0 || !fd.close())
        return false;
    return ::rename(partial.c_str(), path.c_str()) == 0;
}

// What an up changed, as the state file records it.
struct SavedState {
    std::string manager = {};        // "resolved", "resolvconf" or "file"
    std::string device = {};
    std::string before = {};         // file: "saved" or "absent"
    unsigned index = 0;              // resolved: the device's index at the up, 0 when not recorded
    std::optional<TunnelRun> run = {};  // none in a state of a version that did not record it
};

std::string stateText(const SavedState& state)
{
    std::string text = "manager " + state.manager + "\ndevice " + state.device + "\n";
    if (state.manager == "file")
        text += "before " + state.before + "\n";
    if (state.index != 0)
        text += "index " + std::to_string(state.index) + "\n";
    if (state.run)
        text += "run " + std::to_string(state.run->pid) + " " + std::to_string(state.run->startTime) + "\nuser " +
                (state.run->user ? std::to_string(*state.run->user) : std::string("none")) + "\n";
    return text;
}

template <typename Number>
std::optional<Number> decimal(std::string_view text)
{
    Number number{};
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// Exactly the lines that stateText writes, each key once; anything else is
// not a state of this program's and is acted on in no way.
std::optional<SavedState> parseState(std::string_view text)
{
    SavedState state;
    std::set<std::string_view> seen;
    std::optional<std::string_view> runText;
    std::optional<std::string_view> userText;
    std::optional<std::string_view> indexText;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        if (!seen.insert(key).second)
            return std::nullopt;
        if (key == "manager")
            state.manager = value;
        else if (key == "device")
            state.device = value;
        else if (key == "before")
            state.before = value;
        else if (key == "run")
            runText = value;
        else if (key == "user")
            userText = value;
        else if (key == "index")
            indexText = value;
        else
            return std::nullopt;
    }
    if ((state.manager != "resolved" && state.manager != "resolvconf" && state.manager != "file") ||
        !isInterfaceName(state.device) ||
        (state.manager == "file") != (state.before == "saved" || state.before == "absent") ||
        runText.has_value() != userText.has_value() || (indexText && state.manager != "resolved"))
        return std::nullopt;
    if (indexText) {
        const auto index = decimal<unsigned>(*indexText);
        if (!index || *index == 0)
            return std::nullopt;
        state.index = *index;
    }
    if (runText) {
        const std::size_t space = runText->find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const auto pid = decimal<pid_t>(runText->substr(0, space));
        const auto start = decimal<unsigned long long>(runText->substr(space + 1));
        if (!pid || *pid <= 0 || !start)
            return std::nullopt;
        state.run = TunnelRun{.pid = *pid, .startTime = *start};
        if (*userText != "none") {
            const auto user = decimal<uid_t>(*userText);
            if (!user)
                return std::nullopt;
            state.run->user = *user;
        }
    }
    return state;
}

// Held while the state is read or changed, so that an up, a down and a
// restore never interleave.
class StateLock {
public:
    // flock waits for another holder, and a signal during the wait only starts it again. The lock
    // goes with the descriptor; O_CLOEXEC keeps that out of the started commands, which could
    // otherwise hold the lock on.
    explicit StateLock(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        while (fd_ && ::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    explicit operator bool() const { return static_cast<bool>(fd_); }

private:
    UniqueFd fd_;
};

// Names the manager that was changed and the device; without this file restoreLocked() does
// nothing. The two copies below matter only for the manager "file": the text found before and the
// text written in its place.
constexpr const char* kStateFile = "dns-state";
constexpr const char* kBeforeFile = "resolv.conf.before";
constexpr const char* kOursFile = "resolv.conf.ours";

}  // namespace

std::string commandStatusText(int status)
{
    if (status == kCommandDidNotRun)
        return "did not run or was ended by a signal";
    if (status == kCommandLeftInput)
        return "exited before reading what it was given";
    return "exited with status " + std::to_string(status);
}

namespace {

// SIGPIPE held back on this thread while a tool's input is written, so that
// a tool that exits without reading it is an EPIPE here and not the end of
// this program before it could put anything back. Nothing else of the
// process's signal handling changes.
class PipeSignalHeld {
public:
    PipeSignalHeld()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
    ~PipeSignalHeld()
    {
        // The signal that the failed write raised is taken here, unless the
        // caller held SIGPIPE back itself (then it is the caller's).
        if (!sigismember(&before_, SIGPIPE)) {
            const timespec now{};
            while (::sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

private:
    sigset_t pipe_{};
    sigset_t before_{};
};

}  // namespace

unsigned ChildCommands::interfaceIndex(const std::string& device)
{
    return ::if_nametoindex(device.c_str());
}

int ChildCommands::run(const std::vector<std::string>& argv, const std::string& input)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return kCommandDidNotRun;
    UniqueFd readEnd(pipeEnds[0]);
    UniqueFd writeEnd(pipeEnds[1]);
    std::vector<const char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(argument.c_str());
    arguments.push_back(nullptr);
    // Its output goes where this program's messages go, never to the
    // standard output that OpenVPN's log is read from.
    const posix::SpawnResult started = posix::spawn(
        arguments[0], arguments.data(), posix::SpawnOptions{.standardInput = readEnd.get(), .standardOutput = 2});
    readEnd.reset();
    if (started.pid < 0)
        return kCommandDidNotRun;
    bool allTaken = true;
    {
        const PipeSignalHeld held;
        allTaken = posix::writeAll(writeEnd.get(), input);
        writeEnd.reset();
    }
    const int status = posix::waitForExit(started.pid);
    if (status < 0 || !WIFEXITED(status))
        return kCommandDidNotRun;
    if (WEXITSTATUS(status) == 0 && !allTaken)
        return kCommandLeftInput;
    return WEXITSTATUS(status);
}

ResolverSwitch::ResolverSwitch(ResolverPlaces places, SystemCommands& commands, std::ostream& messages)
    : places_(std::move(places)), commands_(commands), messages_(messages)
{
}

std::optional<std::string> ResolverSwitch::command(std::initializer_list<const char*> candidates) const
{
    for (const char* candidate : candidates) {
        // The + 1 drops the leading slash, because joining an absolute path would discard the
        // root. With the root /tmp/r, /sbin/resolvconf is looked for as /tmp/r/sbin/resolvconf but
        // returned without the root.
        const fs::path path = places_.root / (candidate + 1);
        if (::access(path.c_str(), X_OK) == 0)
            return std::string(candidate);
    }
    return std::nullopt;
}

ResolverManager ResolverSwitch::manager() const
{
    // systemd-resolved's own socket is there while it runs.
    std::error_code error;
    // Both are needed: without resolvectl the servers could not be handed over. The paths listed
    // here must match those in up(), which uses the result of command() without testing it.
    if (fs::exists(places_.root / "run/systemd/resolve/io.systemd.Resolve", error) &&
        command({"/usr/bin/resolvectl", "/bin/resolvectl"}))
        return ResolverManager::Resolved;
    if (command({"/usr/sbin/resolvconf", "/sbin/resolvconf"}))
        return ResolverManager::Resolvconf;
    return ResolverManager::File;
}

// The folder must be this user's (root's) alone: what it holds is written
// back into the system's resolver setting.
bool ResolverSwitch::ownStateFolder()
{
    const fs::path& folder = places_.stateFolder;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        messages_ << "tunnelry-dns: cannot make " << folder.string() << ": " << std::strerror(errno) << "\n";
        return false;
    }
    struct stat status {};
    // lstat does not follow a link, so a link to a folder is refused too. 022 is write permission
    // for group and others: 0755 passes, 0775 leaves 020 and is refused.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 022) != 0) {
        messages_ << "tunnelry-dns: " << folder.string() << " is not a folder of this user's alone; nothing changed\n";
        return false;
    }
    return true;
}

int ResolverSwitch::up(const std::string& device, const PushedDns& dns, const TunnelRun& run)
{
    if (!isInterfaceName(device)) {
        messages_ << "tunnelry-dns: no tunnel device name; nothing changed\n";
        return 1;
    }
    if (!ownStateFolder())
        return 1;
    const StateLock lock(statePath("lock"));
    if (!lock)
        return 1;
    // A setting left by a run that was killed is put back first, so that
    // what is saved now is the system's own; one of a run that is still up
    // is that tunnel's, and stays.
    switch (restoreLocked(run)) {
    case Outcome::Back:
        break;
    case Outcome::HeldByLiveRun:
        messages_ << "tunnelry-dns: another tunnel's name servers are in place; nothing changed\n";
        return 0;
    case Outcome::Failed:
        return 1;
    }

    const ResolverManager chosen = manager();
    if (chosen != ResolverManager::Resolved && !dns.answersEverything) {
        messages_ << "tunnelry-dns: the pushed name servers answer only for some domains, which only "
                     "systemd-resolved can route; nothing changed\n";
        return 0;
    }
    // Only systemd-resolved is told a port; the others get plain addresses
    // or nothing at all.
    for (const std::string& server : dns.servers) {
        if (chosen == ResolverManager::Resolved ? !isServerAddress(server) : !isIpAddress(server)) {
            messages_ << "tunnelry-dns: the resolver in use cannot reach " << server << "; nothing changed\n";
            return 0;
        }
    }
    if (dns.servers.empty())
        return 0;

    std::string joined;
    for (const std::string& server : dns.servers)
        joined += (joined.empty() ? "" : " ") + server;
    SavedState state{.device = device, .run = run};

    if (chosen == ResolverManager::Resolved) {
        const std::string resolvectl = *command({"/usr/bin/resolvectl", "/bin/resolvectl"});
        state.manager = "resolved";
        state.index = commands_.interfaceIndex(device);
        if (!writeStateFile(statePath(kStateFile), stateText(state)))
            return 1;
        std::vector<std::string> servers{resolvectl, "dns", device};
        servers.insert(servers.end(), dns.servers.begin(), dns.servers.end());
        std::vector<std::string> domains{resolvectl, "domain", device};
        if (dns.answersEverything)
            domains.push_back("~.");
        for (const std::string& domain : dns.routingDomains)
            domains.push_back("~" + domain);
        domains.insert(domains.end(), dns.searchDomains.begin(), dns.searchDomains.end());
        int status = commands_.run(servers, "");
        if (status == 0)
            status = commands_.run(domains, "");
        if (status == 0 && dns.answersEverything)
            status = commands_.run({resolvectl, "default-route", device, "yes"}, "");
        if (status != 0) {
            messages_ << "tunnelry-dns: systemd-resolved did not take the tunnel's name servers (resolvectl "
                      << commandStatusText(status) << ")\n";
            restoreLocked(run);
            return 1;
        }
        messages_ << "tunnelry-dns: lookups go to " << joined << " on " << device << " (systemd-resolved)\n";
        return 0;
    }

    if (chosen == ResolverManager::Resolvconf) {
        const std::string resolvconf = *command({"/usr/sbin/resolvconf", "/sbin/resolvconf"});
        state.manager = "resolvconf";
        if (!writeStateFile(statePath(kStateFile), stateText(state)))
            return 1;
        const int status = commands_.run({resolvconf, "-a", resolvconfEntry(device)}, resolverFileText(dns));
        if (status != 0) {
            messages_ << "tunnelry-dns: resolvconf did not take the tunnel's name servers (resolvconf "
                      << commandStatusText(status) << ")\n";
            restoreLocked(run);
            return 1;
        }
        messages_ << "tunnelry-dns: lookups go to " << joined << " (resolvconf)\n";
        return 0;
    }

    std::error_code error;
    const bool present = fs::exists(resolverFile(), error);
    const std::optional<std::string> before = present ? readResolverFile(resolverFile()) : std::nullopt;
    const std::string ours = resolverFileText(dns);
    state.manager = "file";
    state.before = before ? "saved" : "absent";
    if ((present && !before) || (before && !writeStateFile(statePath(kBeforeFile), *before)) ||
        !writeStateFile(statePath(kOursFile), ours) || !writeStateFile(statePath(kStateFile), stateText(state))) {
        messages_ << "tunnelry-dns: cannot save the resolver setting in " << places_.stateFolder.string()
                  << "; nothing changed\n";
        return 1;
    }
    if (!writeInPlace(resolverFile(), ours)) {
        messages_ << "tunnelry-dns: cannot write " << resolverFile().string() << ": " << std::strerror(errno) << "\n";
        restoreLocked(run);
        return 1;
    }
    messages_ << "tunnelry-dns: lookups go to " << joined << " (" << resolverFile().string() << ")\n";
    return 0;
}

int ResolverSwitch::down(const std::optional<TunnelRun>& run)
{
    return restoreFor(run);
}

int ResolverSwitch::restore()
{
    return restoreFor(std::nullopt);
}

int ResolverSwitch::restoreFor(const std::optional<TunnelRun>& asking)
{
    std::error_code error;
    // Nothing was ever changed on this machine: nothing to make or take.
    if (!fs::exists(statePath(kStateFile), error))
        return 0;
    if (!ownStateFolder())
        return 1;
    const StateLock lock(statePath("lock"));
    if (!lock)
        return 1;
    return restoreLocked(asking) == Outcome::Failed ? 1 : 0;
}

ResolverSwitch::Outcome ResolverSwitch::restoreLocked(const std::optional<TunnelRun>& asking)
{
    std::error_code error;
    if (!fs::exists(statePath(kStateFile), error))
        return Outcome::Back;
    const std::optional<std::string> stateText = readStateFile(statePath(kStateFile));
    const std::optional<SavedState> state = stateText ? parseState(*stateText) : std::nullopt;
    if (!state) {
        messages_ << "tunnelry-dns: " << statePath(kStateFile).string()
                  << " is not a state that tunnelry-dns wrote; nothing changed\n";
        return Outcome::Failed;
    }
    // The run that made the change, while it is up, is the only one that
    // may undo it: a launch of the program in another session must not send
    // that tunnel's lookups outside it.
    if (state->run && state->run != asking && !isGone(*state->run, places_.proc)) {
        messages_ << "tunnelry-dns: the name servers of a tunnel that is still up (OpenVPN process "
                  << state->run->pid << ", " << userText(*state->run) << ") stay in place\n";
        return Outcome::HeldByLiveRun;
    }
    bool restored = true;
    if (state->manager == "resolved") {
        // systemd-resolved keeps a device's settings by its index and drops
        // them when the device goes (OpenVPN closes it before its down
        // script runs). A device of that name with another index is a
        // later tunnel's, whose settings are not this run's to revert.
        const unsigned index = state->index == 0 ? 0 : commands_.interfaceIndex(state->device);
        const auto resolvectl = command({"/usr/bin/resolvectl", "/bin/resolvectl"});
        if (index != 0 && index != state->index)
            messages_ << "tunnelry-dns: " << state->device
                      << " is now another device; its name servers are left as they are\n";
        else if (resolvectl && (state->index == 0 || index != 0))
            commands_.run({*resolvectl, "revert", state->device}, "");
    } else if (state->manager == "resolvconf") {
        if (const auto resolvconf = command({"/usr/sbin/resolvconf", "/sbin/resolvconf"}))
            commands_.run({*resolvconf, "-d", resolvconfEntry(state->device)}, "");
    } else {
        const std::optional<std::string> current = readResolverFile(resolverFile());
        const std::optional<std::string> ours = readStateFile(statePath(kOursFile));
        if (!ours) {
            restored = false;
        } else if (current != ours) {
            // Someone else wrote the file since (the network's own manager):
            // theirs is newer than what was saved.
            messages_ << "tunnelry-dns: " << resolverFile().string()
                      << " was changed by another program while the tunnel was up; left as it is\n";
        } else if (state->before == "absent") {
            restored = ::unlink(resolverFile().c_str()) == 0 || errno == ENOENT;
        } else if (const std::optional<std::string> before = readStateFile(statePath(kBeforeFile))) {
            restored = writeInPlace(resolverFile(), *before);
        } else {
            restored = false;
        }
    }
    if (!restored) {
        messages_ << "tunnelry-dns: cannot put back " << resolverFile().string() << "; kept what is needed in "
                  << places_.stateFolder.string() << "\n";
        return Outcome::Failed;
    }
    fs::remove(statePath(kStateFile), error);
    fs::remove(statePath(kBeforeFile), error);
    fs::remove(statePath(kOursFile), error);
    messages_ << "tunnelry-dns: the system's name servers are back\n";
    return Outcome::Back;
}

}  // namespace tunnelry::dns
