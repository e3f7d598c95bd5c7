// The root helper's service: its one socket, the program's requests, the end of all it started.
#include "helper/HelperService.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/Descendants.h"
#include "protocol/CommandShapes.h"
#include "protocol/HelperProtocol.h"
#include "platform/posix/Spawn.h"
#include "platform/posix/TreeChange.h"
#include "platform/posix/WholeIo.h"

namespace tunnelry::helper {
namespace {

// How long the processes get to end on SIGTERM before they are killed.
constexpr std::chrono::milliseconds kTerminateGrace{3000};

class Helper {
public:
    Helper(const char* name, const CommandCheck& check, UniqueFd socket, uid_t programUser, UniqueFd signals)
        : name_(name), check_(check), socket_(std::move(socket)), programUser_(programUser),
          signals_(std::move(signals))
    {
    }

    int serve()
    {
        if (!reply(socket_.get(), kindOnly(MessageKind::Ready)))
            return 1;
        for (;;) {
            std::vector<pollfd> watched{{socket_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
            std::vector<OpenVpnStateRelay*> relayed;
            for (const std::unique_ptr<OpenVpnStateRelay>& relay : relays_)
                if (relay->descriptor() >= 0) {
                    watched.push_back({relay->descriptor(), POLLIN, 0});
                    relayed.push_back(relay.get());
                }
            const int ready = ::poll(watched.data(), watched.size(), -1);
            if (ready < 0 && errno != EINTR)
                break;
            // Before the children are reaped, which ends their relays.
            for (std::size_t i = 0; i < relayed.size(); ++i)
                if (watched[2 + i].revents != 0)
                    relayed[i]->ready(socket_.get());
            if (watched[1].revents & POLLIN) {
                if (takeSignals())
                    break;
            }
            if (watched[0].revents & POLLIN) {
                std::optional<Message> message = receiveMessage(socket_.get());
                if (!message)
                    break;  // the program's end closed
                handle(*message);
            } else if (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                break;
            }
        }
        waiters_.clear();
        endDescendants(kTerminateGrace);
        relays_.clear();
        return 0;
    }

private:
    void handle(Message& message)
    {
        if (message.bytes.empty() || !message.fd)
            return;  // without a reply socket nobody waits for an answer
        const auto kind = static_cast<MessageKind>(message.bytes[0]);
        if (kind == MessageKind::Run)
            run(message);
        else if (kind == MessageKind::Wait && message.bytes.size() == 1)
            addWaiter(std::move(message.fd));
    }

    // Every answer is sent without waiting: a reply socket that nobody reads
    // fails its answer and never holds the helper up.
    static bool reply(int socket, const std::string& bytes, int fd = -1)
    {
        return sendMessage(socket, bytes, fd, false);
    }

    void run(Message& message)
    {
        std::optional<std::vector<std::string>> vector = decodeRunRequest(message.bytes);
        Verdict verdict = vector ? check_(*vector, programUser_) : Verdict(Handling::Refuse);
        const Handling handling = verdict.handling;
        if (handling == Handling::Refuse) {
            std::fprintf(stderr, "%s: refused: %s\n", name_,
                         vector ? describeVector(*vector).c_str() : "a request that is no command");
            reply(message.fd.get(), encodeStatus(RunStatus::Refused));
            return;
        }
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            reply(message.fd.get(), encodeStatus(RunStatus::CannotStart));
            return;
        }
        UniqueFd readEnd(output[0]);
        UniqueFd writeEnd(output[1]);
        if (handling == Handling::Answer) {
            // The command's own output says why it did not run, as the
            // command's own messages would.
            std::fprintf(stderr, "%s: %s\n", name_, verdict.text.c_str());
            posix::writeAll(writeEnd.get(), verdict.text + "\n");
            writeEnd.reset();
            reply(message.fd.get(), encodeStatus(RunStatus::Started), readEnd.get());
            return;
        }
        if (handling != Handling::Run) {
            // Done here, through descriptors, rather than by the command:
            // its output (none) ends at once.
            writeEnd.reset();
            changeBundle(handling, vector->back());
            reply(message.fd.get(), encodeStatus(RunStatus::Started), readEnd.get());
            return;
        }
        std::vector<const char*> argv;
        for (const std::string& element : verdict.replacement.empty() ? *vector : verdict.replacement)
            argv.push_back(element.c_str());
        argv.push_back(nullptr);
        std::vector<int> passedOn;
        for (const UniqueFd& fd : verdict.passedOn)
            passedOn.push_back(fd.get());
        const posix::SpawnResult started = posix::spawn(
            argv[0], argv.data(), {.standardOutput = writeEnd.get(), .ownProcessGroup = true, .passedOn = passedOn});
        writeEnd.reset();
        if (started.pid < 0) {
            std::fprintf(stderr, "%s: cannot run %s: %s\n", name_, argv[0], std::strerror(started.error));
            reply(message.fd.get(), encodeStatus(RunStatus::CannotStart));
            return;
        }
        commands_.push_back(started.pid);
        if (verdict.stateRelay) {
            verdict.stateRelay->started(started.pid);
            relays_.push_back(std::move(verdict.stateRelay));
        }
        reply(message.fd.get(), encodeStatus(RunStatus::Started), readEnd.get());
    }

    // Only a bundle in a folder of the program's user is changed, whatever
    // has become of that folder since the helper started.
    void changeBundle(Handling handling, const std::string& path) const
    {
        if (handling == Handling::ChangeModes)
            posix::changeTree(path, {.kind = posix::TreeChange::Kind::Modes, .mode = 0755, .folderOwner = programUser_},
                              "chmod", STDERR_FILENO);
        else
            posix::changeTree(
                path,
                {.kind = posix::TreeChange::Kind::Owner, .owner = 0, .group = 0, .folderOwner = programUser_},
                "chown", STDERR_FILENO);
    }

    bool anyRunning() const { return !commands_.empty(); }

    void addWaiter(UniqueFd reply)
    {
        waiters_.push_back(std::move(reply));
        answerWaiters();
    }

    void answerWaiters()
    {
        if (anyRunning())
            return;
        for (UniqueFd& waiter : waiters_)
            reply(waiter.get(), kindOnly(MessageKind::Done));
        waiters_.clear();
    }

    void reap()
    {
        for (;;) {
            int status;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0)
                break;
            std::erase(commands_, pid);  // an orphan that came to the helper is reaped too
            std::erase_if(relays_, [pid](const std::unique_ptr<OpenVpnStateRelay>& relay) {
                return relay->openVpn() == pid;
            });
        }
        answerWaiters();
    }

    // Drains the signalfd; true when the helper was told to end.
    bool takeSignals()
    {
        bool end = false;
        signalfd_siginfo info;
        while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGCHLD)
                reap();
            else
                end = true;
        }
        return end;
    }

    const char* name_;
    const CommandCheck& check_;
    UniqueFd socket_;
    uid_t programUser_;
    UniqueFd signals_;
    std::vector<pid_t> commands_;  // started and not yet reaped
    std::vector<UniqueFd> waiters_;
    // One for each OpenVPN run that is going on.
    std::vector<std::unique_ptr<OpenVpnStateRelay>> relays_;
};

// The user that made the socket pair: the program's (the elevation program
// changes the helper's user, not the socket's).
std::optional<uid_t> programUserOf(int socket)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return std::nullopt;
    return peer.uid;
}

// The inherited socket, moved off standard input and output so that no
// command can ever get hold of it; none when the helper was not started by
// the program (standard input is not a packet socket).
std::optional<UniqueFd> takeInheritedSocket()
{
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
        return std::nullopt;
    UniqueFd socket(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!socket)
        return std::nullopt;
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull < 0)
        return std::nullopt;
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    if (devNull > STDERR_FILENO)
        ::close(devNull);
    return socket;
}

}  // namespace

int serveProgram(const char* name, const CommandCheck& check, const StartCheck& startCheck)
{
    // A second line behind the socket: should the program die, the helper
    // is told at once and ends its commands as on a closed socket.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Whatever a command starts stays below the helper, even when it leaves
    // its process group or session, so that it can be ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&handled, s);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    UniqueFd signals(::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC));

    std::optional<UniqueFd> socket = takeInheritedSocket();
    const std::optional<uid_t> programUser = socket ? programUserOf(socket->get()) : std::nullopt;
    if (!socket || !programUser || !signals) {
        std::fprintf(stderr, "%s: not started by Tunnelry\n", name);
        return 1;
    }
    if (startCheck) {
        if (const std::optional<std::string> refusal = startCheck(*programUser)) {
            std::fprintf(stderr, "%s: %s%s\n", name, kRefusingToStart, refusal->c_str());
            return 1;
        }
    }
    // The parent may have gone before the death signal was armed; its end
    // of the socket is then closed, and serve() ends at once.
    Helper helper(name, check, std::move(*socket), *programUser, std::move(signals));
    return helper.serve();
}

}  // namespace tunnelry::helper

