// Tunnelry's root helper. The program starts it once through the elevation
// program (pkexec) and then asks it, over the socket it inherited as
// standard input and output, to run argument vectors with root rights.
//
// It serves that socket alone: it opens no listening socket and accepts
// nothing else. It runs exactly the vector it is sent (absolute path,
// execve, no shell, no PATH search, a clean environment). When the
// program's end of the socket closes, whether the program quit, crashed or
// was killed, it ends every command it started, together with their
// process groups, and exits, so that no root process outlives the program.
#include <cerrno>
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

#include "helper/protocol/HelperProtocol.h"
#include "platform/posix/Spawn.h"

namespace tunnelry::helper {
namespace {

// How long the commands get to end on SIGTERM before they are killed.
constexpr int kTerminateGraceMilliseconds = 3000;

struct Command {
    pid_t pid;             // also its process group
    bool running = true;   // not yet reaped
};

class Helper {
public:
    Helper(UniqueFd socket, UniqueFd signals) : socket_(std::move(socket)), signals_(std::move(signals)) {}

    int serve()
    {
        if (!sendMessage(socket_.get(), kindOnly(MessageKind::Ready)))
            return 1;
        for (;;) {
            pollfd watched[] = {{socket_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
            // A second's time-out keeps the list of process groups short
            // (see forgetEmptyGroups).
            const int ready = ::poll(watched, 2, 1000);
            if (ready < 0 && errno != EINTR)
                break;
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
            forgetEmptyGroups();
        }
        endCommands();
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

    void run(Message& message)
    {
        std::optional<std::vector<std::string>> vector = decodeRunRequest(message.bytes);
        if (!vector || vector->front().empty() || vector->front()[0] != '/') {
            sendMessage(message.fd.get(), encodeStatus(RunStatus::Refused));
            return;
        }
        std::vector<const char*> argv;
        for (const std::string& element : *vector)
            argv.push_back(element.c_str());
        argv.push_back(nullptr);

        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            sendMessage(message.fd.get(), encodeStatus(RunStatus::CannotStart));
            return;
        }
        UniqueFd readEnd(output[0]);
        UniqueFd writeEnd(output[1]);
        const posix::SpawnResult started =
            posix::spawn(argv[0], argv.data(), {.standardOutput = writeEnd.get(), .ownProcessGroup = true});
        writeEnd.reset();
        if (started.pid < 0) {
            std::fprintf(stderr, "tunnelry-helper: cannot run %s: %s\n", argv[0], std::strerror(started.error));
            sendMessage(message.fd.get(), encodeStatus(RunStatus::CannotStart));
            return;
        }
        commands_.push_back({started.pid});
        sendMessage(message.fd.get(), encodeStatus(RunStatus::Started), readEnd.get());
    }

    bool anyRunning() const
    {
        for (const Command& command : commands_)
            if (command.running)
                return true;
        return false;
    }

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
            sendMessage(waiter.get(), kindOnly(MessageKind::Done));
        waiters_.clear();
    }

    void reap()
    {
        for (;;) {
            int status;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0)
                break;
            for (Command& command : commands_)
                if (command.pid == pid)
                    command.running = false;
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

    // A reaped command's group is kept while anything of it is left, so
    // that its children are ended with it; once the group is empty its
    // number may be given to an unrelated process and must not be
    // signalled any more.
    void forgetEmptyGroups()
    {
        std::erase_if(commands_, [](const Command& command) {
            return !command.running && ::kill(-command.pid, 0) != 0 && errno == ESRCH;
        });
    }

    void signalGroups(int signal)
    {
        for (const Command& command : commands_) {
            ::kill(-command.pid, signal);
            if (command.running)
                ::kill(command.pid, signal);  // also when it left its group
        }
    }

    void endCommands()
    {
        waiters_.clear();
        forgetEmptyGroups();
        if (commands_.empty())
            return;
        signalGroups(SIGTERM);
        for (int waited = 0; waited < kTerminateGraceMilliseconds; waited += 50) {
            reap();
            forgetEmptyGroups();
            if (commands_.empty())
                return;
            ::usleep(50 * 1000);
        }
        signalGroups(SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
    }

    UniqueFd socket_;
    UniqueFd signals_;
    std::vector<Command> commands_;
    std::vector<UniqueFd> waiters_;
};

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
}  // namespace tunnelry::helper

int main()
{
    using namespace tunnelry::helper;

    // A second line behind the socket: should the program die, the helper
    // is told at once and ends its commands as on a closed socket.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&handled, s);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    UniqueFd signals(::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC));

    std::optional<UniqueFd> socket = takeInheritedSocket();
    if (!socket || !signals) {
        std::fprintf(stderr, "tunnelry-helper: not started by Tunnelry\n");
        return 1;
    }
    // The parent may have gone before the death signal was armed; its end
    // of the socket is then closed, and serve() ends at once.
    Helper helper(std::move(*socket), std::move(signals));
    return helper.serve();
}
