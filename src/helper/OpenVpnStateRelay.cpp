// The helper's end of OpenVPN's management interface: one run's socket, its one connection, its state lines.
#include "helper/OpenVpnStateRelay.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "helper/Descendants.h"
#include "protocol/HelperProtocol.h"

namespace tunnelry::helper {
namespace {

constexpr const char* kSocketName = "state";
// Enough for a burst of state lines in one read; a longer flood is read on
// the next turn of the helper's loop, between its other work.
constexpr std::size_t kReadSize = 4096;

// Whether the connection is the started OpenVPN's (or a process's below
// it) and of the helper's own user, root: at connect time, as the kernel
// recorded it.
bool fromOpenVpn(int connection, pid_t openVpn)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    return openVpn > 0 && peer.uid == ::geteuid() && isSelfOrBelow(peer.pid, openVpn);
}

}  // namespace

std::unique_ptr<OpenVpnStateRelay> OpenVpnStateRelay::open(const std::string& base)
{
    std::string folder = base + "/tunnelry-state-XXXXXX";
    // mkdtemp makes it 0700 and fails rather than take a name that exists.
    if (::mkdtemp(folder.data()) == nullptr)
        return nullptr;
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const std::string path = folder + "/" + kSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!listener || path.size() >= sizeof address.sun_path) {
        const int error = listener ? ENAMETOOLONG : errno;
        ::rmdir(folder.c_str());
        errno = error;
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 4) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
        errno = error;
        return nullptr;
    }
    return std::unique_ptr<OpenVpnStateRelay>(new OpenVpnStateRelay(std::move(folder), std::move(listener)));
}

OpenVpnStateRelay::OpenVpnStateRelay(std::string folder, UniqueFd listener)
    : folder_(std::move(folder)), socketPath_(folder_ + "/" + kSocketName), listener_(std::move(listener))
{
}

OpenVpnStateRelay::~OpenVpnStateRelay()
{
    removeFiles();
}

std::string OpenVpnStateRelay::directives() const
{
    // The path is the helper's own: the base and mkdtemp's letters and
    // digits, nothing that OpenVPN's reader would split or quote.
    return "management " + socketPath_ + " unix\nmanagement-client\n";
}

int OpenVpnStateRelay::descriptor() const
{
    if (connection_)
        return connection_.get();
    return listener_ ? listener_.get() : -1;
}

void OpenVpnStateRelay::ready(int program)
{
    if (connection_)
        read(program);
    else if (listener_)
        accept();
}

void OpenVpnStateRelay::accept()
{
    for (;;) {
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of descriptors or memory: the listener would stay ready
            // and spin the helper's loop, so this run goes without a relay.
            listener_.reset();
            removeFiles();
            return;
        }
        if (!fromOpenVpn(connection.get(), openVpn_))
            continue;  // refused: closed at once, and the socket waits on for OpenVPN
        connection_ = std::move(connection);
        // OpenVPN is in: nobody else can reach the interface from here on.
        listener_.reset();
        removeFiles();
        constexpr std::string_view kStateOn = "state on\n";
        ::send(connection_.get(), kStateOn.data(), kStateOn.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
}

void OpenVpnStateRelay::read(int program)
{
    char buffer[kReadSize];
    ssize_t n;
    do {
        n = ::recv(connection_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        // OpenVPN has closed its end, or it has gone.
        connection_.reset();
        return;
    }
    for (const std::string& line : lines_.take(std::string_view(buffer, static_cast<std::size_t>(n))))
        if (const std::optional<OpenVpnState> state = stateOfLine(line))
            sendMessage(program, encodeStateMessage(*state), -1, false);
}

void OpenVpnStateRelay::removeFiles()
{
    if (!filesThere_)
        return;
    filesThere_ = false;
    ::unlink(socketPath_.c_str());
    ::rmdir(folder_.c_str());
}

}  // namespace tunnelry::helper
