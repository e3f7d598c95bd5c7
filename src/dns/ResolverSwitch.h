// Points the system's name lookups at the VPN's name servers while the
// tunnel is up, and puts back exactly what was there before. It uses the
// resolver manager that runs on the machine: systemd-resolved (per-link
// servers on the tunnel device with the "~." routing domain), else
// resolvconf, else /etc/resolv.conf itself, saved and written back byte for
// byte. What it changed is recorded in a root-only state folder first, so
// that a restore also works after OpenVPN or the program were killed.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dns/PushedDns.h"

namespace tunnelry::dns {

// The system commands that the resolver managers are driven with.
class SystemCommands {
public:
    virtual ~SystemCommands() = default;
    // Runs argv (argv[0] an absolute path; no shell, a clean environment)
    // with input on its standard input; its exit status, -1 when it could
    // not run.
    virtual int run(const std::vector<std::string>& argv, const std::string& input) = 0;
};

// The commands as child processes of this one.
class ChildCommands final : public SystemCommands {
public:
    int run(const std::vector<std::string>& argv, const std::string& input) override;
};

enum class ResolverManager { Resolved, Resolvconf, File };

struct ResolverPlaces {
    // Where the system's files are looked for: "/" on the system, a folder
    // of their own in tests.
    std::filesystem::path root = "/";
    std::filesystem::path stateFolder;
};

class ResolverSwitch {
public:
    ResolverSwitch(ResolverPlaces places, SystemCommands& commands, std::ostream& messages);

    ResolverManager manager() const;
    // Sends lookups to the pushed servers while device is up; an exit
    // status for the script (0: done, or rightly nothing to do).
    int up(const std::string& device, const PushedDns& dns);
    // Undoes what an earlier up left in place, if anything; 0 when the
    // system's setting is back (or was never changed).
    int restore();

private:
    std::optional<std::string> command(std::initializer_list<const char*> candidates) const;
    std::filesystem::path resolverFile() const { return places_.root / "etc/resolv.conf"; }
    std::filesystem::path statePath(const char* name) const { return places_.stateFolder / name; }
    bool ownStateFolder();
    int restoreLocked();

    ResolverPlaces places_;
    SystemCommands& commands_;
    std::ostream& messages_;
};

}  // namespace tunnelry::dns
