// Points the system's name lookups at the VPN's name servers while the
// tunnel is up, and puts back exactly what was there before. It uses the
// resolver manager that runs on the machine: systemd-resolved (per-link
// servers on the tunnel device with the "~." routing domain), else
// resolvconf, else /etc/resolv.conf itself, saved and written back byte for
// byte. What it changed, and which OpenVPN run changed it, is recorded in a
// root-only state folder first, so that a restore also works after OpenVPN
// or the program were killed, and never undoes the setting of a run that
// is still up (another session's tunnel).
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dns/PushedDns.h"
#include "dns/TunnelRun.h"

namespace tunnelry::dns {

// The system commands that the resolver managers are driven with.
class SystemCommands {
public:
    virtual ~SystemCommands() = default;
    // Runs argv (argv[0] an absolute path; no shell, a clean environment)
    // with input on its standard input; its exit status, or one of the
    // statuses below.
    virtual int run(const std::vector<std::string>& argv, const std::string& input) = 0;
    // The kernel's index of the network device of that name in this
    // network namespace, 0 when there is none.
    virtual unsigned interfaceIndex(const std::string& device) = 0;
};

constexpr int kCommandDidNotRun = -1;    // not started, or ended by a signal
constexpr int kCommandLeftInput = -2;    // exited with 0 before reading all its input

// "exited with status 3", ..., for messages.
std::string commandStatusText(int status);

// The commands as child processes of this one.
class ChildCommands final : public SystemCommands {
public:
    int run(const std::vector<std::string>& argv, const std::string& input) override;
    unsigned interfaceIndex(const std::string& device) override;
};

enum class ResolverManager { Resolved, Resolvconf, File };

struct ResolverPlaces {
    // Where the system's files are looked for: "/" on the system, a folder
    // of their own in tests.
    std::filesystem::path root = "/";
    std::filesystem::path stateFolder;
    // Where the runs recorded in the state are looked for.
    std::filesystem::path proc = "/proc";
};

class ResolverSwitch {
public:
    ResolverSwitch(ResolverPlaces places, SystemCommands& commands, std::ostream& messages);

    ResolverManager manager() const;
    // Sends lookups to the pushed servers while device is up, for run (the
    // OpenVPN that runs this up script); an exit status for the script (0:
    // done, or rightly nothing to do). While another run that is still up
    // holds the setting, it stays as it is.
    int up(const std::string& device, const PushedDns& dns, const TunnelRun& run);
    // OpenVPN's down script of run: puts back what run changed, or what a
    // run that is gone left in place.
    int down(const std::optional<TunnelRun>& run);
    // Undoes what an earlier up left in place, if its run is gone; 0 when
    // the system's setting is back, was never changed, or belongs to a run
    // that is still up.
    int restore();

private:
    enum class Outcome { Back, HeldByLiveRun, Failed };

    std::optional<std::string> command(std::initializer_list<const char*> candidates) const;
    std::filesystem::path resolverFile() const { return places_.root / "etc/resolv.conf"; }
    std::filesystem::path statePath(const char* name) const { return places_.stateFolder / name; }
    bool ownStateFolder();
    int restoreFor(const std::optional<TunnelRun>& asking);
    // Puts back what the state names unless a live run other than asking
    // holds it.
    Outcome restoreLocked(const std::optional<TunnelRun>& asking);

    ResolverPlaces places_;
    SystemCommands& commands_;
    std::ostream& messages_;
};

}  // namespace tunnelry::dns
