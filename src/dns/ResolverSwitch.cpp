// The switch of the system's name lookups to the VPN's servers and back.
#include "dns/ResolverSwitch.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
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

std::optional<std::string> readWhole(const fs::path& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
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

// Each line is a key, a space and a value: "device tun0" gives values["device"] = "tun0". The cut
// is at the first space, and a line without one is passed over.
std::map<std::string, std::string> parseState(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos)
            values[line.substr(0, space)] = line.substr(space + 1);
    }
    return values;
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

// Gives the program's exit code, or -1 when it could not be started or did not exit by itself.
// argv must begin with the program's path.
int ChildCommands::run(const std::vector<std::string>& argv, const std::string& input)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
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
    // With this end still open here, a child that ended without reading could leave the write
    // below waiting on a full pipe.
    readEnd.reset();
    if (started.pid < 0)
        return -1;
    posix::writeAll(writeEnd.get(), input);
    // Closing the write end is what ends the child's input; it must come before the wait, or a
    // child that reads to the end would never exit.
    writeEnd.reset();
    const int status = posix::waitForExit(started.pid);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// Returns 1 on failure, 0 otherwise, even when it leaves the lookups alone. dns is expected to
// hold at least one server, as readPushedDns gives it. For each manager the state file is written
// before the system is changed, so that a run broken off midway can be undone.
int ResolverSwitch::up(const std::string& device, const PushedDns& dns)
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
    // what is saved now is the system's own.
    if (restoreLocked() != 0)
        return 1;

    const ResolverManager chosen = manager();
    if (chosen != ResolverManager::Resolved && !dns.answersEverything) {
        messages_ << "tunnelry-dns: the pushed name servers answer only for some domains, which only "
                     "systemd-resolved can route; nothing changed\n";
        // Not a failure: the lookups stay with the system's own servers, as limited servers could
        // leave other names unanswered.
        return 0;
    }

    std::string joined;
    for (const std::string& server : dns.servers)
        joined += (joined.empty() ? "" : " ") + server;

    if (chosen == ResolverManager::Resolved) {
        const std::string resolvectl = *command({"/usr/bin/resolvectl", "/bin/resolvectl"});
        if (!writeStateFile(statePath(kStateFile), "manager resolved\ndevice " + device + "\n"))
            return 1;
        std::vector<std::string> servers{resolvectl, "dns", device};
        servers.insert(servers.end(), dns.servers.begin(), dns.servers.end());
        std::vector<std::string> domains{resolvectl, "domain", device};
        // A ~ marks a domain that only routes lookups, and ~. covers every name. For servers
        // limited to corp.example the list holds ~corp.example and no ~. entry. Search domains
        // carry no ~, as they also complete short names.
        if (dns.answersEverything)
            domains.push_back("~.");
        for (const std::string& domain : dns.routingDomains)
            domains.push_back("~" + domain);
        domains.insert(domains.end(), dns.searchDomains.begin(), dns.searchDomains.end());
        // The commands stop at the first that fails, and restoreLocked() then reverts the device,
        // whichever of them had gone through.
        if (commands_.run(servers, "") != 0 || commands_.run(domains, "") != 0 ||
            (dns.answersEverything && commands_.run({resolvectl, "default-route", device, "yes"}, "") != 0)) {
            messages_ << "tunnelry-dns: systemd-resolved did not take the tunnel's name servers\n";
            restoreLocked();
            return 1;
        }
        messages_ << "tunnelry-dns: lookups go to " << joined << " on " << device << " (systemd-resolved)\n";
        return 0;
    }

    if (chosen == ResolverManager::Resolvconf) {
        const std::string resolvconf = *command({"/usr/sbin/resolvconf", "/sbin/resolvconf"});
        if (!writeStateFile(statePath(kStateFile), "manager resolvconf\ndevice " + device + "\n"))
            return 1;
        // resolvconf reads the entry from its standard input, in the format of a resolver file.
        if (commands_.run({resolvconf, "-a", resolvconfEntry(device)}, resolverFileText(dns)) != 0) {
            messages_ << "tunnelry-dns: resolvconf did not take the tunnel's name servers\n";
            restoreLocked();
            return 1;
        }
        messages_ << "tunnelry-dns: lookups go to " << joined << " (resolvconf)\n";
        return 0;
    }

    const std::optional<std::string> before = readWhole(resolverFile());
    const std::string ours = resolverFileText(dns);
    // The state file comes last: until it is there, restoreLocked() sees nothing to undo, so it is
    // not sent to copies that were never written.
    if ((before && !writeStateFile(statePath(kBeforeFile), *before)) || !writeStateFile(statePath(kOursFile), ours) ||
        !writeStateFile(statePath(kStateFile),
                        std::string("manager file\ndevice ") + device + "\nbefore " + (before ? "saved" : "absent") +
                            "\n")) {
        messages_ << "tunnelry-dns: cannot save the resolver setting in " << places_.stateFolder.string()
                  << "; nothing changed\n";
        return 1;
    }
    if (!writeInPlace(resolverFile(), ours)) {
        messages_ << "tunnelry-dns: cannot write " << resolverFile().string() << ": " << std::strerror(errno) << "\n";
        restoreLocked();
        return 1;
    }
    messages_ << "tunnelry-dns: lookups go to " << joined << " (" << resolverFile().string() << ")\n";
    return 0;
}

int ResolverSwitch::restore()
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
    return restoreLocked();
}

// The caller must hold the lock. up() uses this both to clear what an earlier run left and to undo
// its own failed step. Without a state file it returns 0; when it returns 1 the saved files stay.
int ResolverSwitch::restoreLocked()
{
    const std::optional<std::string> stateText = readWhole(statePath(kStateFile));
    if (!stateText)
        return 0;
    std::map<std::string, std::string> state = parseState(*stateText);
    // A missing key gives an empty text, which is no interface name, so no command is run with it.
    const std::string device = state["device"];
    const std::string manager = state["manager"];
    bool restored = true;
    if (manager == "resolved" && isInterfaceName(device)) {
        // The device's settings end with the device; once OpenVPN is gone
        // there may be nothing left to revert.
        if (const auto resolvectl = command({"/usr/bin/resolvectl", "/bin/resolvectl"}))
            commands_.run({*resolvectl, "revert", device}, "");
    } else if (manager == "resolvconf" && isInterfaceName(device)) {
        if (const auto resolvconf = command({"/usr/sbin/resolvconf", "/sbin/resolvconf"}))
            commands_.run({*resolvconf, "-d", resolvconfEntry(device)}, "");
    } else if (manager == "file") {
        const std::optional<std::string> current = readWhole(resolverFile());
        const std::optional<std::string> ours = readWhole(statePath(kOursFile));
        if (!ours) {
            // Without the text that was written, nothing tells whether the resolver file is still
            // ours, so it is not touched.
            restored = false;
        } else if (current != ours) {
            // Someone else wrote the file since (the network's own manager):
            // theirs is newer than what was saved.
            messages_ << "tunnelry-dns: " << resolverFile().string()
                      << " was changed by another program while the tunnel was up; left as it is\n";
        } else if (state["before"] == "absent") {
            restored = ::unlink(resolverFile().c_str()) == 0 || errno == ENOENT;
        } else if (const std::optional<std::string> before = readWhole(statePath(kBeforeFile))) {
            restored = writeInPlace(resolverFile(), *before);
        } else {
            restored = false;
        }
    }
    if (!restored) {
        messages_ << "tunnelry-dns: cannot put back " << resolverFile().string() << "; kept what is needed in "
                  << places_.stateFolder.string() << "\n";
        return 1;
    }
    std::error_code error;
    // The state file goes first: copies left without it are ignored, while a state left without
    // its copies would make the next restore fail.
    fs::remove(statePath(kStateFile), error);
    fs::remove(statePath(kBeforeFile), error);
    fs::remove(statePath(kOursFile), error);
    messages_ << "tunnelry-dns: the system's name servers are back\n";
    return 0;
}

}  // namespace tunnelry::dns
