// Administrator rights on Linux: the direct layer for a program running as
// root and the client side of the root helper for everybody else.
#include "platform/linux/LinuxAuthorization.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/protocol/HelperProtocol.h"
#include "platform/posix/Spawn.h"
#include "platform/posix/WholeIo.h"

namespace tunnelry::platform {
namespace {

using tunnelry::UniqueFd;

// A command's standard output.
class PipeOutput : public CommandOutput {
public:
    explicit PipeOutput(UniqueFd fd) : fd_(std::move(fd)) {}

    // An error ends the output as its end does.
    std::size_t read(char* buffer, std::size_t size) override { return posix::readAll(fd_.get(), buffer, size); }

private:
    UniqueFd fd_;
};

// The helper's answer in the platform's terms: this is the one place where
// the two sets of status values meet.
OSStatus statusOfRun(helper::RunStatus status)
{
    switch (status) {
    case helper::RunStatus::Started:
        return errAuthorizationSuccess;
    case helper::RunStatus::Refused:
    case helper::RunStatus::CannotStart:
        break;
    }
    return errAuthorizationToolExecuteFailure;
}

bool validRights(const AuthorizationRights& rights)
{
    return rights.count == 0 || rights.items != nullptr;
}

std::vector<const char*> argumentVector(const char* path, const char* const* arguments)
{
    std::vector<const char*> argv{path};
    for (const char* const* a = arguments; a != nullptr && *a != nullptr; ++a)
        argv.push_back(*a);
    argv.push_back(nullptr);
    return argv;
}

// A command's path as the commands are started: absolute, a relative one
// meaning this process's working folder. None when that folder is unknown.
std::optional<std::string> absoluteCommandPath(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return std::nullopt;
    if (path[0] == '/')
        return std::string(path);
    std::error_code error;
    std::string absolute = (std::filesystem::current_path(error) / path).string();
    if (error)
        return std::nullopt;
    return absolute;
}

class DirectSession : public AuthorizationSession {
public:
    OSStatus copyRights(const AuthorizationRights& rights, const AuthorizationEnvironment*, std::uint32_t) override
    {
        if (released_)
            return errAuthorizationInvalidRef;
        return validRights(rights) ? errAuthorizationSuccess : errAuthorizationInvalidSet;
    }

    OSStatus executeWithPrivileges(const char* path, std::uint32_t, const char* const* arguments,
                                   std::unique_ptr<CommandOutput>& output) override
    {
        if (released_)
            return errAuthorizationInvalidRef;
        const std::optional<std::string> absolute = absoluteCommandPath(path);
        if (!absolute)
            return errAuthorizationToolExecuteFailure;
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return errAuthorizationToolExecuteFailure;
        UniqueFd readEnd(pipe[0]);
        UniqueFd writeEnd(pipe[1]);
        const posix::SpawnResult started = posix::spawn(
            absolute->c_str(), argumentVector(absolute->c_str(), arguments).data(), {.standardOutput = writeEnd.get()});
        if (started.pid < 0)
            return errAuthorizationToolExecuteFailure;
        output = std::make_unique<PipeOutput>(std::move(readEnd));
        return errAuthorizationSuccess;
    }

    void free(std::uint32_t) override { released_ = true; }

private:
    std::atomic<bool> released_{false};
};

}  // namespace

// The program's side of the conversation with the root helper. Shared by the
// layer and its sessions, so that it lasts as long as either.
class HelperConnection {
public:
    HelperConnection(std::string elevationProgram, std::string helperPath)
        : elevationProgram_(std::move(elevationProgram)), helperPath_(std::move(helperPath))
    {
    }

    // Closing the socket tells the helper to end its commands and exit.
    ~HelperConnection()
    {
        socket_.reset();
        if (pid_ > 0)
            posix::waitForExit(pid_);
    }

    OSStatus ensureStarted()
    {
        std::lock_guard lock(mutex_);
        if (socket_)
            return errAuthorizationSuccess;
        return start();
    }

    OSStatus execute(const char* path, const char* const* arguments, std::unique_ptr<CommandOutput>& output)
    {
        if (const OSStatus status = ensureStarted(); status != errAuthorizationSuccess)
            return status;
        // The helper runs in a folder of its own.
        const std::optional<std::string> absolute = absoluteCommandPath(path);
        if (!absolute)
            return errAuthorizationToolExecuteFailure;
        const std::string request = helper::encodeRunRequest(absolute->c_str(), arguments);
        if (request.size() > helper::kMaxMessageSize)
            return errAuthorizationToolExecuteFailure;
        std::optional<helper::Message> reply = ask(request);
        if (!reply)
            return errAuthorizationToolExecuteFailure;
        const std::optional<helper::RunStatus> status = helper::decodeStatus(reply->bytes);
        if (!status)
            return errAuthorizationToolExecuteFailure;
        if (const OSStatus result = statusOfRun(*status); result != errAuthorizationSuccess)
            return result;
        if (!reply->fd)
            return errAuthorizationToolExecuteFailure;
        output = std::make_unique<PipeOutput>(std::move(reply->fd));
        return errAuthorizationSuccess;
    }

    void waitForCommands()
    {
        {
            std::lock_guard lock(mutex_);
            if (!socket_)
                return;  // no helper, so none of its commands
        }
        ask(helper::kindOnly(helper::MessageKind::Wait));
    }

    int processId() const
    {
        std::lock_guard lock(mutex_);
        return socket_ ? pid_ : -1;
    }

private:
    // Sends a request with a reply socket of its own and waits for the one
    // answer on it; none when the helper has gone.
    std::optional<helper::Message> ask(const std::string& request)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return std::nullopt;
        UniqueFd ours(pair[0]);
        UniqueFd theirs(pair[1]);
        // socket_ is set once, under the lock, before any request, and reset
        // only by the destructor, which the end of the program reaches after
        // every run has returned; one message is one send, so requests of two
        // threads do not mix.
        if (!helper::sendMessage(socket_.get(), request, theirs.get()))
            return std::nullopt;
        theirs.reset();
        return helper::receiveMessage(ours.get());
    }

    // Starts the elevation program with the helper on the child's end of a
    // packet socket pair as its standard input and output (pkexec passes
    // nothing above descriptor 2), then waits for the helper's first word or
    // for the elevation program to end without one. Called with mutex_ held.
    OSStatus start()
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return errAuthorizationInternal;
        UniqueFd ours(pair[0]);
        UniqueFd theirs(pair[1]);
        const char* const argv[] = {elevationProgram_.c_str(), helperPath_.c_str(), nullptr};

        // The elevation program needs the session's environment to find the
        // polkit agent; the helper it starts lives as long as the program,
        // not as long as this thread.
        const posix::SpawnResult started = posix::spawn(argv[0], argv,
                                                        {.standardInput = theirs.get(),
                                                         .standardOutput = theirs.get(),
                                                         .dieWithParent = false,
                                                         .environment = nullptr});
        theirs.reset();
        if (started.pid < 0)
            return errAuthorizationDenied;
        const pid_t pid = started.pid;

        std::optional<helper::Message> first = helper::receiveMessage(ours.get());
        if (first && first->bytes == helper::kindOnly(helper::MessageKind::Ready)) {
            socket_ = std::move(ours);
            pid_ = pid;
            return errAuthorizationSuccess;
        }
        ours.reset();  // a helper that said something else ends on the closed socket
        const int status = posix::waitForExit(pid);
        if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 126)
            return errAuthorizationCanceled;
        return errAuthorizationDenied;
    }

    const std::string elevationProgram_;
    const std::string helperPath_;
    mutable std::mutex mutex_;
    UniqueFd socket_;
    pid_t pid_ = -1;
};

namespace {

class HelperSession : public AuthorizationSession {
public:
    explicit HelperSession(std::shared_ptr<HelperConnection> connection) : connection_(std::move(connection)) {}

    OSStatus copyRights(const AuthorizationRights& rights, const AuthorizationEnvironment*, std::uint32_t) override
    {
        if (released_)
            return errAuthorizationInvalidRef;
        if (!validRights(rights))
            return errAuthorizationInvalidSet;
        return connection_->ensureStarted();
    }

    OSStatus executeWithPrivileges(const char* path, std::uint32_t, const char* const* arguments,
                                   std::unique_ptr<CommandOutput>& output) override
    {
        if (released_)
            return errAuthorizationInvalidRef;
        return connection_->execute(path, arguments, output);
    }

    void free(std::uint32_t) override { released_ = true; }

private:
    std::shared_ptr<HelperConnection> connection_;
    std::atomic<bool> released_{false};
};

template <typename Session, typename... Parts>
OSStatus createSession(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                       std::uint32_t flags, AuthorizationRef& reference, Parts&&... parts)
{
    reference = std::make_unique<Session>(std::forward<Parts>(parts)...);
    if (rights != nullptr && rights->count > 0)
        return reference->copyRights(*rights, environment, flags);
    return errAuthorizationSuccess;
}

}  // namespace

OSStatus DirectAuthorization::create(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                                     std::uint32_t flags, AuthorizationRef& reference)
{
    return createSession<DirectSession>(rights, environment, flags, reference);
}

void DirectAuthorization::waitForChildren()
{
    for (;;) {
        if (::waitpid(-1, nullptr, 0) < 0 && errno != EINTR)
            return;  // ECHILD: no child is left
    }
}

HelperAuthorization::HelperAuthorization(std::string elevationProgram, std::string helperPath)
    : connection_(std::make_shared<HelperConnection>(std::move(elevationProgram), std::move(helperPath)))
{
}

HelperAuthorization::~HelperAuthorization() = default;

OSStatus HelperAuthorization::create(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                                     std::uint32_t flags, AuthorizationRef& reference)
{
    return createSession<HelperSession>(rights, environment, flags, reference, connection_);
}

void HelperAuthorization::waitForChildren()
{
    connection_->waitForCommands();
}

int HelperAuthorization::helperProcessId() const
{
    return connection_->processId();
}

std::unique_ptr<Authorization> makeLinuxAuthorization(std::string elevationProgram, std::string helperPath)
{
    if (::geteuid() == 0)
        return std::make_unique<DirectAuthorization>();
    return std::make_unique<HelperAuthorization>(std::move(elevationProgram), std::move(helperPath));
}

std::string helperPathBesideExecutable()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return (executable.parent_path().parent_path() / "libexec" / "tunnelry" / "tunnelry-helper").string();
}

}  // namespace tunnelry::platform
