// Administrator rights on Linux: the direct layer for a program running as
// root and the client side of the root helper for everybody else.
#include "platform/linux/LinuxAuthorization.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocol/CommandShapes.h"
#include "protocol/HelperProtocol.h"
#include "protocol/OpenVpnState.h"
#include "platform/linux/ElevationProblems.h"
#include "platform/posix/InstallLayout.h"
#include "platform/posix/Spawn.h"
#include "platform/posix/TreeChange.h"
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

// No other process of the user may read this one's memory (the password,
// the helper's socket) or attach to it, and a crash writes no core file:
// what ssh-agent and gpg-agent do for their secrets.
void keepMemoryToItself()
{
    ::prctl(PR_SET_DUMPABLE, 0);
}

// An output that has ended already: the command was carried out here.
std::unique_ptr<CommandOutput> endedOutput()
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return nullptr;
    ::close(pipe[1]);
    return std::make_unique<PipeOutput>(UniqueFd(pipe[0]));
}

// The bundle commands as root: the driver bundle lies in the user's folder,
// which the user may change under a command at any moment, so the root side
// changes it itself, through descriptors (see TreeChange.h), rather than
// hand the path to chmod and chown. Shared with the root helper's rules.
bool changedBundleHere(const std::vector<std::string>& vector, const helper::CommandRules& rules)
{
    switch (helper::shapeOf(vector, rules)) {
    case helper::Shape::BundleModes:
        posix::changeTree(vector.back(), {.kind = posix::TreeChange::Kind::Modes, .mode = 0755}, "chmod",
                          STDERR_FILENO);
        return true;
    case helper::Shape::BundleOwner:
        posix::changeTree(vector.back(), {.kind = posix::TreeChange::Kind::Owner, .owner = 0, .group = 0}, "chown",
                          STDERR_FILENO);
        return true;
    default:
        return false;
    }
}

}  // namespace

// The rules of the direct layer: this build's search list and the files
// named at launch; and the commands it has started and not yet reaped.
struct DirectRules {
    std::mutex mutex;
    helper::CommandRules rules{
        .searchList = helper::builtInSearchList(), .openvpnPath = {}, .files = {}, .nameServerScript = {}};

    // Only these are waited for: a process started by exec from a shell
    // inherits the shell's children, which are not the program's to wait for.
    // A command is added under the lock as it starts and reaped and removed
    // under it, so that its process id cannot be taken by another command
    // in between.
    std::mutex childrenMutex;
    std::set<pid_t> children;
};

namespace {

class DirectSession : public AuthorizationSession {
public:
    explicit DirectSession(std::shared_ptr<DirectRules> rules) : rules_(std::move(rules)) {}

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
        const std::vector<const char*> argv = argumentVector(absolute->c_str(), arguments);
        if (changedBundleHere({argv.begin(), argv.end() - 1}, rules()))
            return (output = endedOutput()) ? errAuthorizationSuccess : errAuthorizationToolExecuteFailure;
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return errAuthorizationToolExecuteFailure;
        UniqueFd readEnd(pipe[0]);
        UniqueFd writeEnd(pipe[1]);
        std::unique_lock children(rules_->childrenMutex);
        const posix::SpawnResult started =
            posix::spawn(absolute->c_str(), argv.data(), {.standardOutput = writeEnd.get()});
        if (started.pid < 0)
            return errAuthorizationToolExecuteFailure;
        rules_->children.insert(started.pid);
        children.unlock();
        output = std::make_unique<PipeOutput>(std::move(readEnd));
        return errAuthorizationSuccess;
    }

    void free(std::uint32_t) override { released_ = true; }

private:
    helper::CommandRules rules() const
    {
        std::lock_guard lock(rules_->mutex);
        return rules_->rules;
    }

    std::shared_ptr<DirectRules> rules_;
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
        if (stateReader_.joinable()) {
            const std::uint64_t one = 1;
            posix::writeAll(stopReading_.get(), std::string_view(reinterpret_cast<const char*>(&one), sizeof one));
            stateReader_.join();
        }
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

    void nameFiles(const CommandFiles& files)
    {
        std::lock_guard lock(mutex_);
        files_ = files;
    }

    std::string unavailableReason() const
    {
        std::lock_guard lock(mutex_);
        return unavailableReason_;
    }

    void observeStates(std::function<void(helper::OpenVpnState)> observer)
    {
        std::lock_guard lock(observerMutex_);
        observer_ = std::move(observer);
    }

private:
    // The helper's messages on its main socket after Ready: OpenVPN's
    // states, for as long as the helper runs. Anything else is dropped.
    void readStates()
    {
        for (;;) {
            pollfd watched[] = {{socket_.get(), POLLIN, 0}, {stopReading_.get(), POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[1].revents != 0)
                return;
            if (watched[0].revents == 0)
                continue;
            const std::optional<helper::Message> message = helper::receiveMessage(socket_.get());
            if (!message)
                return;  // the helper has gone
            const std::optional<helper::OpenVpnState> state = helper::decodeStateMessage(message->bytes);
            if (!state)
                continue;
            std::lock_guard lock(observerMutex_);
            if (observer_)
                observer_(*state);
        }
    }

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
    // nothing above descriptor 2) and the files of the commands as its
    // arguments, then waits for the helper's first word or for the elevation
    // program to end without one. Called with mutex_ held.
    OSStatus start()
    {
        keepMemoryToItself();
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return errAuthorizationInternal;
        UniqueFd ours(pair[0]);
        UniqueFd theirs(pair[1]);
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0)
            return errAuthorizationInternal;
        UniqueFd errorsRead(errors[0]);
        UniqueFd errorsWrite(errors[1]);
        std::vector<const char*> argv{elevationProgram_.c_str(), helperPath_.c_str()};
        if (files_)
            argv.insert(argv.end(),
                        {files_->kextPath.c_str(), files_->configPath.c_str(), files_->credentialsPath.c_str()});
        argv.push_back(nullptr);

        // The elevation program needs the session's environment to find the
        // polkit agent; the helper it starts lives as long as the program,
        // not as long as this thread. Its standard error (and the helper's)
        // is read on its way to the program's own: pkexec says there why it
        // could not ask.
        const posix::SpawnResult started = posix::spawn(argv[0], argv.data(),
                                                        {.standardInput = theirs.get(),
                                                         .standardOutput = theirs.get(),
                                                         .standardError = errorsWrite.get(),
                                                         .dieWithParent = false,
                                                         .environment = nullptr});
        theirs.reset();
        errorsWrite.reset();
        if (started.pid < 0) {
            unavailableReason_ = missingElevationProgramText(elevationProgram_, started.error);
            return errAuthorizationInteractionNotAllowed;
        }
        const pid_t pid = started.pid;

        std::string messages;
        std::optional<helper::Message> first = firstWord(ours.get(), errorsRead.get(), messages);
        if (first && first->bytes == helper::kindOnly(helper::MessageKind::Ready)) {
            socket_ = std::move(ours);
            pid_ = pid;
            relayRestOfErrors(std::move(errorsRead));
            stopReading_.reset(::eventfd(0, EFD_CLOEXEC));
            if (stopReading_)
                stateReader_ = std::thread([this] { readStates(); });
            return errAuthorizationSuccess;
        }
        ours.reset();  // a helper that said something else ends on the closed socket
        const int status = posix::waitForExit(pid);
        while (relayErrors(errorsRead.get(), messages)) {
        }
        if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 126)
            return errAuthorizationCanceled;
        // A helper that refused its paths is reported as rights that could
        // not be had, with its own reason: nothing of the program can work.
        if (std::optional<std::string> problem = helperRefusalText(messages)) {
            unavailableReason_ = std::move(*problem);
            return errAuthorizationInteractionNotAllowed;
        }
        if (std::optional<std::string> problem = elevationProblemText(messages)) {
            unavailableReason_ = std::move(*problem);
            return errAuthorizationInteractionNotAllowed;
        }
        if (isRefusal(status, messages))
            return errAuthorizationDenied;
        // The dialog may have been answered rightly and the elevation
        // program (or the helper) failed after it: not the user's answer.
        unavailableReason_ = elevationFailureText(elevationProgram_, status, messages);
        return errAuthorizationInteractionNotAllowed;
    }

    // Bounds what is kept of the elevation program's messages.
    static constexpr std::size_t kMaxMessages = 16 * 1024;

    // Copies what has arrived on errors to the program's standard error and
    // keeps it in messages; false at the end of them.
    static bool relayErrors(int errors, std::string& messages)
    {
        char buffer[1024];
        ssize_t n;
        do {
            n = ::read(errors, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return false;
        posix::writeAll(STDERR_FILENO, std::string_view(buffer, static_cast<std::size_t>(n)));
        if (messages.size() < kMaxMessages)
            messages.append(buffer, std::min(static_cast<std::size_t>(n), kMaxMessages - messages.size()));
        return true;
    }

    // The helper's first message, or none once the elevation program has
    // ended without one; its messages meanwhile are relayed and kept.
    static std::optional<helper::Message> firstWord(int socket, int errors, std::string& messages)
    {
        bool errorsOpen = true;
        for (;;) {
            pollfd watched[] = {{socket, POLLIN, 0}, {errorsOpen ? errors : -1, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return std::nullopt;
            }
            if (watched[1].revents != 0)
                errorsOpen = relayErrors(errors, messages);
            if (watched[0].revents != 0)
                return helper::receiveMessage(socket);
        }
    }

    // The helper's standard error goes on to the program's for as long as
    // the helper runs.
    static void relayRestOfErrors(UniqueFd errors)
    {
        std::thread([errors = std::move(errors)] {
            std::string ignored;
            while (relayErrors(errors.get(), ignored)) {
            }
        }).detach();
    }

    const std::string elevationProgram_;
    const std::string helperPath_;
    mutable std::mutex mutex_;
    UniqueFd socket_;
    pid_t pid_ = -1;
    std::optional<CommandFiles> files_;
    std::string unavailableReason_;
    // The reader of the main socket, ended through stopReading_ before the
    // socket closes; observer_ is called on it, under observerMutex_, so
    // that a change of the observer waits for a call under way.
    UniqueFd stopReading_;
    std::thread stateReader_;
    std::mutex observerMutex_;
    std::function<void(helper::OpenVpnState)> observer_;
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

DirectAuthorization::DirectAuthorization() : rules_(std::make_shared<DirectRules>()) {}

DirectAuthorization::~DirectAuthorization() = default;

OSStatus DirectAuthorization::create(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                                     std::uint32_t flags, AuthorizationRef& reference)
{
    return createSession<DirectSession>(rights, environment, flags, reference, rules_);
}

void DirectAuthorization::nameCommandFiles(const CommandFiles& files)
{
    std::lock_guard lock(rules_->mutex);
    rules_->rules.files = {.kextPath = files.kextPath,
                           .configPath = files.configPath,
                           .credentialsPath = files.credentialsPath};
}

void DirectAuthorization::waitForChildren()
{
    for (;;) {
        pid_t pid;
        {
            std::lock_guard lock(rules_->childrenMutex);
            if (rules_->children.empty())
                return;
            pid = *rules_->children.begin();
        }
        // Waits without reaping, so that several threads may wait for the
        // same command; the one that finds it ended reaps it under the lock.
        siginfo_t info{};
        const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        if (waited < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(rules_->childrenMutex);
        if (rules_->children.count(pid) == 0)
            continue;
        // 0: that id is a later command of ours, still running.
        if (waited < 0 || ::waitpid(pid, nullptr, WNOHANG) != 0)
            rules_->children.erase(pid);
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

void HelperAuthorization::nameCommandFiles(const CommandFiles& files)
{
    connection_->nameFiles(files);
}

std::string HelperAuthorization::unavailableReason() const
{
    return connection_->unavailableReason();
}

int HelperAuthorization::helperProcessId() const
{
    return connection_->processId();
}

void HelperAuthorization::observeOpenVpnStates(std::function<void(helper::OpenVpnState)> observer)
{
    connection_->observeStates(std::move(observer));
}

std::unique_ptr<Authorization> makeLinuxAuthorization(std::string elevationProgram, std::string helperPath)
{
    keepMemoryToItself();
    if (::geteuid() == 0)
        return std::make_unique<DirectAuthorization>();
    return std::make_unique<HelperAuthorization>(std::move(elevationProgram), std::move(helperPath));
}

std::string helperPathBesideExecutable()
{
    return posix::helperPathUnder(posix::programPrefix());
}

}  // namespace tunnelry::platform
