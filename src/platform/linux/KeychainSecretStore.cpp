// The secret store on the Secret Service (QtKeychain over libsecret).
#include "platform/linux/KeychainSecretStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <atomic>
#include <future>
#include <qt6keychain/keychain.h>

#include "platform/linux/QtStrings.h"

namespace tunnelry::platform {

namespace {

constexpr const char* kPasswordKey = "password";
// Once the service has answered, a job may still wait on it for a while (an
// unlock prompt, say); after this long it is given up.
constexpr std::chrono::seconds kJobTimeout{10};

SecretStatus statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretStatus::Ok;
    case QKeychain::EntryNotFound:
        return SecretStatus::NotFound;
    default:
        return SecretStatus::Unavailable;
    }
}

template <typename Job>
QKeychain::Error runToEnd(Job& job)
{
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error();
}

SecretRead readOnWorker(const QString& service)
{
    QKeychain::ReadPasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(kPasswordKey);
    SecretRead read;
    read.status = statusOf(runToEnd(job));
    if (read.status == SecretStatus::Ok)
        read.value = fromQString(job.textData());
    return read;
}

// Shared by every store of the process, since they share the one worker.
struct WorkerState {
    // A job that its caller stopped waiting for is still on the worker: later
    // jobs would only queue behind it, so they are not started and give up
    // at once (the monitor writes once a second while connected).
    std::atomic<bool> busy{false};
    // The service did not answer in time. Until it answers again, no caller
    // waits for it; each asks it once more in the background.
    std::atomic<bool> notAnswering{false};
    // The worker has been ended with the application: no job runs any more.
    std::atomic<bool> ended{false};
};

WorkerState& workerState()
{
    static WorkerState state;
    return state;
}

// True when the Secret Service answers within kAnswerTime. Its Ping is
// answered by the service's D-Bus library at once, whatever the service is
// busy with; a service that is registered but never starts holds it, like
// every other call, until the bus gives up. An error answer counts as an
// answer: the job itself then finds out what is wrong, as quickly. The call
// itself gives up after kAnswerTime too, so that the worker is never held
// longer than its caller is: a worker left inside a call on the session bus
// would still be in it when the application ends and QtDBus tears down that
// connection under it.
bool answersPromptly()
{
    const auto start = std::chrono::steady_clock::now();
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(KeychainSecretStore::kAnswerTime);
    QDBusConnection::sessionBus().call(ping, QDBus::Block, static_cast<int>(limit.count()));
    return std::chrono::steady_clock::now() - start < KeychainSecretStore::kAnswerTime;
}

struct Worker {
    QThread* thread = nullptr;
    QObject* context = nullptr;
};

Worker& worker()
{
    static Worker instance;
    return instance;
}

// Run while the application object is destroyed, before the static objects
// of Qt and its libraries (the session bus connection among them) are: the
// worker ends first, so no thread of the store is inside QtDBus, QtKeychain
// or libsecret while they are torn down. Its longest step is the ping,
// bounded by kAnswerTime; a job still running past that (a service that
// answered the ping and then hung) leaves the thread as it is, since
// stopping it in the middle of a job would be no safer.
void endWorker()
{
    workerState().ended = true;
    Worker& w = worker();
    if (!w.thread)
        return;
    w.thread->quit();
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(KeychainSecretStore::kAnswerTime);
    if (!w.thread->wait(QDeadlineTimer(limit.count() + 500)))
        return;
    delete w.context;
    delete w.thread;
    w = {};
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(const std::string& serviceName) : service_(toQString(serviceName)) {}

KeychainSecretStore::~KeychainSecretStore() = default;

// QtKeychain runs every job through one executor for the whole process,
// bound to the thread that used it first. So all stores share one thread,
// which lives as long as the application object: ending it earlier would
// leave the executor on a thread that is gone.
QObject* KeychainSecretStore::workerContext()
{
    static QObject* const context = [] {
        Worker& w = worker();
        w.thread = new QThread;
        w.thread->setObjectName("secret-store");
        w.thread->start();
        w.context = new QObject;
        w.context->moveToThread(w.thread);
        qAddPostRoutine(endWorker);
        return w.context;
    }();
    return context;
}

template <typename Result>
Result KeychainSecretStore::runOnWorker(std::function<Result()> job, Result noAnswer, Result overdue)
{
    WorkerState& state = workerState();
    if (state.ended)
        return noAnswer;
    QObject* const context = workerContext();
    if (state.busy.exchange(true))
        return noAnswer;
    if (state.notAnswering) {
        QMetaObject::invokeMethod(
            context,
            [&state] {
                state.notAnswering = !answersPromptly();
                state.busy = false;
            },
            Qt::QueuedConnection);
        return noAnswer;
    }
    // busy is cleared before a result is handed over, so that the caller's
    // next job never finds it still set by this one.
    auto answered = std::make_shared<std::promise<bool>>();
    auto result = std::make_shared<std::promise<Result>>();
    std::future<bool> answer = answered->get_future();
    std::future<Result> outcome = result->get_future();
    QMetaObject::invokeMethod(
        context,
        [&state, job = std::move(job), answered, result] {
            if (!answersPromptly()) {
                state.notAnswering = true;
                state.busy = false;
                answered->set_value(false);
                return;
            }
            answered->set_value(true);
            Result value = job();
            state.busy = false;
            result->set_value(std::move(value));
        },
        Qt::QueuedConnection);
    if (answer.wait_for(kAnswerTime) != std::future_status::ready || !answer.get())
        return noAnswer;
    if (outcome.wait_for(kJobTimeout) != std::future_status::ready)
        return overdue;
    return outcome.get();
}

SecretRead KeychainSecretStore::readPassword()
{
    const QString service = service_;
    return runOnWorker<SecretRead>([service] { return readOnWorker(service); },
                                   SecretRead{.status = SecretStatus::NoAnswer, .value = {}},
                                   SecretRead{.status = SecretStatus::Unavailable, .value = {}});
}

SecretStatus KeychainSecretStore::writePassword(const std::string& password)
{
    // While connected the password is written once a second, nearly always
    // unchanged: what the store holds is read first, and the password is
    // written only when it differs or is missing (an entry removed while the
    // program runs is written again).
    const QString service = service_;
    const QString text = toQString(password);
    return runOnWorker<SecretStatus>(
        [service, text] {
            const SecretRead stored = readOnWorker(service);
            if (stored.status == SecretStatus::Ok && toQString(stored.value) == text)
                return SecretStatus::Ok;
            QKeychain::WritePasswordJob job(service);
            job.setAutoDelete(false);
            job.setInsecureFallback(false);
            job.setKey(kPasswordKey);
            job.setTextData(text);
            return statusOf(runToEnd(job));
        },
        SecretStatus::NoAnswer, SecretStatus::Unavailable);
}

}  // namespace tunnelry::platform
