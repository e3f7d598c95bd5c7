// The hand-over of activation links between instances: a stream socket in
// the user's private runtime folder, one link per connection, accepted only
// from the same user.
#include "platform/linux/LinkChannel.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/XdgFolders.h"

namespace tunnelry::platform {

namespace {

constexpr const char* kSocketName = "link.socket";
// Held by the listening instance for its whole life, so that two instances
// starting together cannot both take the socket's name.
constexpr const char* kLockName = "link.lock";
// A peer that neither sends a whole link nor closes is dropped.
constexpr std::chrono::seconds kConnectionTimeout{5};
constexpr timeval kSendTimeout{5, 0};

// The folder, if it is the user's own and nobody else may enter it.
bool isPrivateFolder(const std::string& folder)
{
    return !folder.empty() && XdgFolders::privateFolder(folder) == folder;
}

bool socketAddress(const std::string& folder, sockaddr_un& address)
{
    const std::string path = folder + "/" + kSocketName;
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool sameUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == ::geteuid();
}

}  // namespace

std::string LinkChannel::defaultFolder()
{
    return XdgFolders().temporaryFolder();
}

bool LinkChannel::handOver(const std::string& link, const std::string& folder)
{
    sockaddr_un address;
    if (link.size() > kMaximumLinkLength || !isPrivateFolder(folder) || !socketAddress(folder, address))
        return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    // Only a running instance listens on the socket: a name left behind by
    // one that ended refuses the connection.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    std::size_t sent = 0;
    while (sent < link.size()) {
        const ssize_t n = ::send(fd.get(), link.data() + sent, link.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    // The end of the stream marks the end of the link.
    return ::shutdown(fd.get(), SHUT_WR) == 0;
}

struct LinkListener::State {
    struct Connection {
        UniqueFd fd;
        std::unique_ptr<QSocketNotifier> notifier;
        std::string received;
    };

    // Owns the queued calls and time-outs: they end with the listener.
    QObject context;
    Delivery deliver;
    UniqueFd lock;
    UniqueFd listening;
    std::string socketPath;
    std::unique_ptr<QSocketNotifier> acceptNotifier;
    std::map<unsigned long, Connection> connections;
    unsigned long nextConnection = 0;
    std::deque<std::string> pending;
    bool delivering = false;

    bool listen(const std::string& folder)
    {
        sockaddr_un address;
        if (!isPrivateFolder(folder) || !socketAddress(folder, address))
            return false;
        const std::string lockPath = folder + "/" + kLockName;
        lock.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            lock.reset();
            return false;
        }
        // Holding the lock, no other instance listens: a socket name found
        // here was left by one that ended.
        ::unlink(address.sun_path);
        listening.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listening || ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening.get(), 16) != 0) {
            listening.reset();
            lock.reset();
            return false;
        }
        socketPath = address.sun_path;
        acceptNotifier = std::make_unique<QSocketNotifier>(listening.get(), QSocketNotifier::Read);
        QObject::connect(acceptNotifier.get(), &QSocketNotifier::activated, &context, [this] { acceptAll(); });
        return true;
    }

    void acceptAll()
    {
        for (;;) {
            UniqueFd fd(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            if (!sameUser(fd.get()))
                continue;  // closed: links are taken from the user's own programs only
            const unsigned long id = nextConnection++;
            Connection& connection = connections[id];
            connection.notifier = std::make_unique<QSocketNotifier>(fd.get(), QSocketNotifier::Read);
            connection.fd = std::move(fd);
            QObject::connect(connection.notifier.get(), &QSocketNotifier::activated, &context,
                             [this, id] { readFrom(id); });
            QTimer::singleShot(kConnectionTimeout, &context, [this, id] { connections.erase(id); });
        }
    }

    void readFrom(unsigned long id)
    {
        const auto found = connections.find(id);
        if (found == connections.end())
            return;
        Connection& connection = found->second;
        char buffer[1024];
        for (;;) {
            const std::size_t n = posix::readAll(connection.fd.get(), buffer, sizeof buffer);
            const int error = errno;
            connection.received.append(buffer, n);
            if (connection.received.size() > LinkChannel::kMaximumLinkLength)
                return finish(id);
            if (n == sizeof buffer)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // A start without a link sends nothing: it asks the running
            // instance to come to the front.
            if (error == 0)
                enqueue(std::move(connection.received));
            return finish(id);
        }
    }

    // The notifier is still running this connection's call: it is stopped
    // now and freed from the event loop.
    void finish(unsigned long id)
    {
        connections.at(id).notifier->setEnabled(false);
        QTimer::singleShot(0, &context, [this, id] { connections.erase(id); });
    }

    void enqueue(std::string link)
    {
        pending.push_back(std::move(link));
        QTimer::singleShot(0, &context, [this] { deliverPending(); });
    }

    // A delivery may run a nested event loop (a modal alert); links that
    // arrive meanwhile wait until it has returned.
    void deliverPending()
    {
        if (delivering)
            return;
        delivering = true;
        while (!pending.empty()) {
            std::string link = std::move(pending.front());
            pending.pop_front();
            deliver(link);
        }
        delivering = false;
    }

    ~State()
    {
        connections.clear();
        acceptNotifier.reset();
        if (listening)
            ::unlink(socketPath.c_str());
    }
};

LinkListener::LinkListener(Delivery deliver, const std::string& folder) : state_(std::make_unique<State>())
{
    state_->deliver = std::move(deliver);
    state_->listen(folder);
}

LinkListener::~LinkListener() = default;

bool LinkListener::isListening() const
{
    return bool(state_->listening);
}

}  // namespace tunnelry::platform
