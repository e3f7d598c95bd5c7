// The hand-over of activation links between instances: a lock file and a
// stream socket in the user's private runtime folder, one link per
// connection, accepted only from the same user. The receiving instance
// answers one byte when it takes the link; a connection closed without it
// means the link was not taken.
#include "platform/linux/LinkChannel.h"
#include "platform/posix/WholeIo.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/XdgFolders.h"

namespace tunnelry::platform {

namespace {

constexpr const char* kSocketName = "link.socket";
constexpr const char* kLockName = "link.lock";
constexpr char kTaken = '1';
// How often a start looks again while the running instance ends.
constexpr std::chrono::milliseconds kRetryInterval{50};
// At most this many links wait for their delivery; a start whose link finds
// no room is not answered and tries again.
constexpr std::size_t kMaximumPendingLinks = 8;
// After the program ran out of descriptors, accepting waits this long.
constexpr std::chrono::milliseconds kAcceptPause{200};

using Clock = std::chrono::steady_clock;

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

// What a start sends: a link of the tnyvpn scheme, in any letter case, or
// the empty text.
bool isLinkText(std::string_view text)
{
    constexpr std::string_view kScheme = "tnyvpn:";
    return text.empty() ||
           (text.size() >= kScheme.size() &&
            std::equal(kScheme.begin(), kScheme.end(), text.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }));
}

// Waits for the events on fd until the deadline: false when it passed.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{.fd = fd, .events = events, .revents = 0};
        const int ready = ::poll(&entry, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true;  // the next call on fd reports the error
    }
}

enum class Attempt { Taken, NotTaken, OutOfTime };

// One hand-over: connect, send the link and its end, wait for the answer.
Attempt handOverOnce(const std::string& link, const sockaddr_un& address, Clock::time_point deadline)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return Attempt::NotTaken;
    // No instance listens (refused, or no socket yet), or its queue of
    // connections is full (EAGAIN): not taken now.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Attempt::NotTaken;
    // A link is far smaller than a fresh socket's buffer, so it goes in one
    // call; no signal is raised when the instance closed the connection.
    ssize_t sent = -1;
    do
        sent = ::send(fd.get(), link.data(), link.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(link.size()))
        return Attempt::NotTaken;
    // The end of the stream marks the end of the link.
    if (::shutdown(fd.get(), SHUT_WR) != 0)
        return Attempt::NotTaken;
    for (;;) {
        char answer = 0;
        const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
        if (n == 1)
            return answer == kTaken ? Attempt::Taken : Attempt::NotTaken;
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return Attempt::NotTaken;
        if (!waitFor(fd.get(), POLLIN, deadline))
            return Attempt::OutOfTime;
    }
}

std::string refusal(const std::string& link, const std::string& why)
{
    return link.empty() ? "The running instance was not brought to the front: " + why
                        : "The link was not handed to the running instance: " + why;
}

}  // namespace

std::optional<InstanceLock> InstanceLock::take(const std::string& folder)
{
    if (!isPrivateFolder(folder))
        return InstanceLock();
    const std::string path = folder + "/" + kLockName;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return InstanceLock();
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::nullopt;
        if (errno != EINTR)
            return InstanceLock();
    }
    return InstanceLock(std::move(fd));
}

std::string LinkChannel::defaultFolder()
{
    return XdgFolders().temporaryFolder();
}

LinkChannel::Start LinkChannel::start(const std::string& link, const std::string& folder,
                                      std::chrono::milliseconds patience)
{
    const Clock::time_point deadline = Clock::now() + patience;
    sockaddr_un address;
    const bool addressFits = socketAddress(folder, address);
    const std::string waited = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count());
    for (;;) {
        if (std::optional<InstanceLock> lock = InstanceLock::take(folder))
            return Start{.outcome = Outcome::Instance, .refusal = {}, .lock = std::move(*lock)};
        // Another process is the instance: this start never becomes a second one.
        if (link.size() > kMaximumLinkLength)
            return Start{.outcome = Outcome::Refused,
                         .refusal = refusal(link, "it is longer than " + std::to_string(kMaximumLinkLength) + " bytes"),
                         .lock = {}};
        if (!addressFits)
            return Start{.outcome = Outcome::Refused,
                         .refusal = refusal(link, "the path of its socket is too long"),
                         .lock = {}};
        const Attempt attempt = handOverOnce(link, address, deadline);
        if (attempt == Attempt::Taken)
            return Start{.outcome = Outcome::HandedOver, .refusal = {}, .lock = {}};
        // Not taken: the instance is ending, or not listening yet.
        if (attempt == Attempt::OutOfTime || Clock::now() >= deadline)
            return Start{.outcome = Outcome::Refused,
                         .refusal = refusal(link, link.empty() ? "it did not answer within " + waited + " s"
                                                               : "it did not take it within " + waited + " s"),
                         .lock = {}};
        std::this_thread::sleep_for(kRetryInterval);
    }
}

bool LinkChannel::handOver(const std::string& link, const std::string& folder, std::chrono::milliseconds patience)
{
    sockaddr_un address;
    if (link.size() > kMaximumLinkLength || !isPrivateFolder(folder) || !socketAddress(folder, address))
        return false;
    return handOverOnce(link, address, Clock::now() + patience) == Attempt::Taken;
}

namespace {

// Qt objects that may be running their own signal when they are let go: they
// stop at once and are freed from the event loop.
struct StopAndDeleteLater {
    void operator()(QSocketNotifier* notifier) const
    {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    void operator()(QTimer* timer) const
    {
        timer->stop();
        timer->deleteLater();
    }
};

}  // namespace

struct LinkListener::State {
    // A connection that is still sending its link.
    struct Connection {
        UniqueFd fd;
        std::unique_ptr<QSocketNotifier, StopAndDeleteLater> notifier;
        std::unique_ptr<QTimer, StopAndDeleteLater> deadline;
        std::string received;
    };
    // A whole link waiting for its delivery; while fd is open, its start
    // waits for the answer.
    struct Pending {
        std::string link;
        UniqueFd fd;
    };

    // Owns the queued calls: they end with the listener.
    QObject context;
    Delivery deliver;
    UniqueFd listening;
    std::string socketPath;
    std::unique_ptr<QSocketNotifier, StopAndDeleteLater> acceptNotifier;
    std::map<unsigned long, Connection> connections;
    unsigned long nextConnection = 0;
    std::deque<Pending> pending;
    bool delivering = false;
    bool acceptPaused = false;

    bool listen(const std::string& folder)
    {
        sockaddr_un address;
        if (!isPrivateFolder(folder) || !socketAddress(folder, address))
            return false;
        // Holding the lock, no other instance listens: a socket name found
        // here was left by one that ended.
        ::unlink(address.sun_path);
        listening.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listening || ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening.get(), 16) != 0) {
            listening.reset();
            return false;
        }
        socketPath = address.sun_path;
        acceptNotifier.reset(new QSocketNotifier(listening.get(), QSocketNotifier::Read));
        QObject::connect(acceptNotifier.get(), &QSocketNotifier::activated, &context, [this] { acceptSome(); });
        return true;
    }

    std::size_t held() const
    {
        return connections.size() +
               std::size_t(std::count_if(pending.begin(), pending.end(), [](const Pending& p) { return bool(p.fd); }));
    }

    // Connections beyond the bound wait in the socket's queue (and beyond
    // that, their starts try again), costing the program nothing.
    void updateAccepting()
    {
        if (acceptNotifier)
            acceptNotifier->setEnabled(!acceptPaused && held() < kMaximumConnections);
    }

    void acceptSome()
    {
        while (held() < kMaximumConnections) {
            UniqueFd fd(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Without a descriptor the waiting connection stays and
                    // the notifier would fire again at once.
                    acceptPaused = true;
                    QTimer::singleShot(kAcceptPause, &context, [this] {
                        acceptPaused = false;
                        updateAccepting();
                    });
                }
                break;
            }
            if (!sameUser(fd.get()))
                continue;  // closed: links are taken from the user's own programs only
            const unsigned long id = nextConnection++;
            Connection& connection = connections[id];
            connection.notifier.reset(new QSocketNotifier(fd.get(), QSocketNotifier::Read));
            connection.fd = std::move(fd);
            QObject::connect(connection.notifier.get(), &QSocketNotifier::activated, &context,
                             [this, id] { readFrom(id); });
            connection.deadline.reset(new QTimer);
            connection.deadline->setSingleShot(true);
            QObject::connect(connection.deadline.get(), &QTimer::timeout, &context, [this, id] {
                // What arrived while the main thread was held still counts.
                readFrom(id);
                drop(id);
            });
            connection.deadline->start(kConnectionTime);
        }
        updateAccepting();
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
                return drop(id);
            if (n == sizeof buffer)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // The end of the stream ends the link. A start without a link
            // sends nothing: it asks the running instance to come to the front.
            if (error == 0)
                return complete(found);
            return drop(id);
        }
    }

    void drop(unsigned long id)
    {
        connections.erase(id);
        updateAccepting();
    }

    static bool answerTaken(const UniqueFd& fd)
    {
        return ::send(fd.get(), &kTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    }

    void complete(std::map<unsigned long, Connection>::iterator found)
    {
        Pending link{std::move(found->second.received), std::move(found->second.fd)};
        connections.erase(found);
        const bool showAlreadyPending =
            link.link.empty() && std::any_of(pending.begin(), pending.end(), [](const Pending& p) {
                return p.link.empty();
            });
        if (!isLinkText(link.link) || pending.size() >= kMaximumPendingLinks) {
            // Closed unanswered: no link, or no room for it now.
        } else if (showAlreadyPending) {
            // The window comes to the front once for all of them.
            answerTaken(link.fd);
        } else if (delivering) {
            // Behind a delivery in progress (a modal alert): taken now,
            // delivered when that one has returned.
            if (answerTaken(link.fd))
                pending.push_back(Pending{std::move(link.link), UniqueFd()});
        } else {
            pending.push_back(std::move(link));
            QTimer::singleShot(0, &context, [this] { deliverPending(); });
        }
        updateAccepting();
    }

    // A delivery may run a nested event loop (a modal alert); links that
    // arrive meanwhile wait until it has returned.
    void deliverPending()
    {
        if (delivering)
            return;
        delivering = true;
        while (!pending.empty() && listening) {
            Pending next = std::move(pending.front());
            pending.pop_front();
            // A start that gave up waiting has said so to its user: its link
            // is not taken after all.
            const bool taken = !next.fd || answerTaken(next.fd);
            next.fd.reset();
            updateAccepting();
            if (taken)
                deliver(next.link);
        }
        delivering = false;
    }

    void stop()
    {
        acceptNotifier.reset();
        connections.clear();
        pending.clear();
        if (listening) {
            ::unlink(socketPath.c_str());
            listening.reset();
        }
    }

    ~State() { stop(); }
};

LinkListener::LinkListener(Delivery deliver, const InstanceLock& lock, const std::string& folder)
    : state_(std::make_unique<State>())
{
    state_->deliver = std::move(deliver);
    if (lock.held())
        state_->listen(folder);
}

LinkListener::~LinkListener() = default;

bool LinkListener::isListening() const
{
    return bool(state_->listening);
}

void LinkListener::stop()
{
    state_->stop();
}

}  // namespace tunnelry::platform
