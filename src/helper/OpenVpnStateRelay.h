// OpenVPN's state, relayed by the helper to the program as it changes: the
// helper's own re-emission of the configuration has OpenVPN connect its
// management interface, as a client, to a socket in a root-only folder that
// the helper made for that one run. The helper takes that one connection
// from that one OpenVPN, removes the socket and its folder at once, turns
// the real-time state lines on, and passes each state that
// protocol/OpenVpnState.h reads on to the program as a fixed-shape message.
// Nothing else that OpenVPN says on the interface goes anywhere.
//
// The interface can do everything to OpenVPN (end it, send it signals, hand
// it credentials), so nobody but the helper ever reaches it: the folder is
// root's and 0700, the helper accepts only the OpenVPN it started (or a
// process below it), and once that one is in, no name is left to connect
// to. The helper never sends the interface more than "state on".
#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

#include "protocol/OpenVpnState.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::helper {

// Where the folders are made: root's own runtime folder, a tmpfs on every
// Linux that the helper runs on, cleared at boot.
inline constexpr const char* kStateRelayBase = "/run";

class OpenVpnStateRelay {
public:
    // A folder of its own under base (mode 0700, the helper's) with a
    // listening socket in it; none, with errno set, when either cannot be
    // made.
    static std::unique_ptr<OpenVpnStateRelay> open(const std::string& base);
    // Removes the socket file and its folder if they are still there.
    ~OpenVpnStateRelay();
    OpenVpnStateRelay(const OpenVpnStateRelay&) = delete;
    OpenVpnStateRelay& operator=(const OpenVpnStateRelay&) = delete;

    const std::string& socketPath() const { return socketPath_; }
    const std::string& folder() const { return folder_; }
    // The two directives that have OpenVPN connect to the socket, each on a
    // line of its own.
    std::string directives() const;

    // The OpenVPN that was started on those directives: its connection, or
    // one of a process below it, is the only one taken.
    void started(pid_t openVpn) { openVpn_ = openVpn; }
    pid_t openVpn() const { return openVpn_; }

    // What to watch for input: the listening socket until OpenVPN is in,
    // then its connection; -1 once that has ended.
    int descriptor() const;
    // Input has come on descriptor(). Each state line goes to program as a
    // state message, sent without waiting: a program that does not read
    // loses states and never holds the helper up.
    void ready(int program);

private:
    OpenVpnStateRelay(std::string folder, UniqueFd listener);
    void accept();
    void read(int program);
    void removeFiles();

    std::string folder_;
    std::string socketPath_;
    UniqueFd listener_;
    UniqueFd connection_;
    ManagementLineReader lines_;
    pid_t openVpn_ = -1;
    bool filesThere_ = true;
};

}  // namespace tunnelry::helper
