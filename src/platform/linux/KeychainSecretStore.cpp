// The secret store on the Secret Service (QtKeychain over libsecret).
#include "platform/linux/KeychainSecretStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <qt6keychain/keychain.h>
#include <vector>

#include "platform/linux/QtStrings.h"

namespace tunnelry::platform {

struct KeychainSecretStore::State {
    explicit State(QString name) : service(std::move(name)) {}

    const QString service;
    // Requests asked and not yet answered on the main thread.
    std::atomic<int> requests{0};
    // Main thread only: false once the store has gone, so that its answers
    // are dropped.
    bool alive = true;
    // On the worker: the watch for the service's own news.
    QObject* changes = nullptr;

    std::mutex mutex;
    // What the service holds for the key, as far as the store knows.
    std::optional<QString> known;
    // Counts the service's news; what a request learnt is kept only when
    // no news came while it ran.
    unsigned news = 0;
    // The newest password waiting to be written; those asked in between are
    // not written at all (the once-a-second writes of a connection would
    // otherwise queue behind a prompt that waits for the user).
    std::optional<QString> queuedWrite;
    std::vector<std::function<void(SecretStatus)>> writeWaiters;
    bool writeScheduled = false;

    // Jobs handed to the worker and not yet carried out; the store's end
    // waits for them a while, so that the last write of a run is not lost.
    int unfinished = 0;
    std::condition_variable finished;

    void finishOne()
    {
        std::lock_guard lock(mutex);
        --unfinished;
        finished.notify_all();
    }
};

namespace {

using State = KeychainSecretStore::State;

constexpr const char* kPasswordKey = "password";
const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

SecretStatus statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretStatus::Ok;
    case QKeychain::EntryNotFound:
        return SecretStatus::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return SecretStatus::Refused;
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

SecretStatus writeOnWorker(const QString& service, const QString& text)
{
    QKeychain::WritePasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(kPasswordKey);
    job.setTextData(text);
    return statusOf(runToEnd(job));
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

// How long the end of the application waits for a request still under way.
constexpr std::chrono::milliseconds kEndWait{2500};

// Run while the application object is destroyed, before the static objects
// of Qt and its libraries (the session bus connection among them) are: the
// worker ends first, so no thread of the store is inside QtDBus, QtKeychain
// or libsecret while they are torn down. A request still waiting for the
// service past kEndWait (a prompt the user left open) leaves the thread as it
// is, since stopping it in the middle of a request would be no safer.
void endWorker()
{
    Worker& w = worker();
    if (!w.thread)
        return;
    w.thread->quit();
    if (!w.thread->wait(QDeadlineTimer(kEndWait.count())))
        return;
    delete w.context;
    delete w.thread;
    w = {};
}

// QtKeychain runs every job through one executor for the whole process,
// bound to the thread that used it first. So all stores share one thread,
// which lives as long as the application object: ending it earlier would
// leave the executor on a thread that is gone.
QObject* workerContext()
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

// The requests of every store, one after the other. A request waits for
// QtKeychain in an event loop of its own, which would run the next queued
// call in the middle of it; so the calls only wake the queue, and a queue
// that is already being worked through is left to that.
struct Requests {
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
    bool working = false;  // worker only
};

Requests& requests()
{
    static Requests instance;
    return instance;
}

void workThroughRequests()
{
    Requests& queue = requests();
    if (queue.working)
        return;
    queue.working = true;
    for (;;) {
        std::function<void()> request;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.waiting.empty())
                break;
            request = std::move(queue.waiting.front());
            queue.waiting.pop_front();
        }
        request();
    }
    queue.working = false;
}

void onWorker(std::function<void()> job)
{
    {
        std::lock_guard lock(requests().mutex);
        requests().waiting.push_back(std::move(job));
    }
    QMetaObject::invokeMethod(workerContext(), &workThroughRequests, Qt::QueuedConnection);
}

// Hands an answer to the main thread.
void answer(const std::shared_ptr<State>& state, std::function<void()> call)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, call = std::move(call)] {
            state->requests.fetch_sub(1);
            if (state->alive)
                call();
        },
        Qt::QueuedConnection);
}

// Writes the newest queued password until none is left; on the worker.
void writeQueued(const std::shared_ptr<State>& state)
{
    for (;;) {
        QString text;
        std::vector<std::function<void(SecretStatus)>> waiters;
        std::optional<QString> known;
        unsigned news;
        {
            std::lock_guard lock(state->mutex);
            text = *state->queuedWrite;
            state->queuedWrite.reset();
            waiters.swap(state->writeWaiters);
            known = state->known;
            news = state->news;
        }
        SecretStatus status = SecretStatus::Ok;
        if (known != text) {
            // Written only when it differs or is missing.
            const SecretRead stored = readOnWorker(state->service);
            if (stored.status != SecretStatus::Ok || toQString(stored.value) != text)
                status = writeOnWorker(state->service, text);
        }
        bool more;
        {
            std::lock_guard lock(state->mutex);
            if (status == SecretStatus::Ok && news == state->news)
                state->known = text;
            else
                state->known.reset();
            more = state->queuedWrite.has_value();
            state->writeScheduled = more;
        }
        for (std::function<void(SecretStatus)>& waiter : waiters)
            answer(state, [waiter = std::move(waiter), status] {
                if (waiter)
                    waiter(status);
            });
        if (!more) {
            state->finishOne();
            return;
        }
    }
}

// The Secret Service's own news of its items: after any of it, the store
// no longer takes for granted what the service holds.
class ServiceNews final : public QObject {
    Q_OBJECT
public:
    ServiceNews(std::weak_ptr<State> state, QObject* parent) : QObject(parent), state_(std::move(state))
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString collection = QStringLiteral("org.freedesktop.Secret.Collection");
        // Any collection's items: the path is left open.
        bus.connect(kSecretService, QString(), collection, QStringLiteral("ItemDeleted"), this, SLOT(changed()));
        bus.connect(kSecretService, QString(), collection, QStringLiteral("ItemChanged"), this, SLOT(changed()));
        bus.connect(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("CollectionDeleted"), this,
                    SLOT(changed()));
        // A service that ends or starts again may hold another keyring.
        auto* owner = new QDBusServiceWatcher(kSecretService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        QObject::connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &ServiceNews::changed);
    }

public slots:
    void changed()
    {
        if (const std::shared_ptr<State> state = state_.lock()) {
            std::lock_guard lock(state->mutex);
            state->known.reset();
            ++state->news;
        }
    }

private:
    std::weak_ptr<State> state_;
};

}  // namespace

KeychainSecretStore::KeychainSecretStore(const std::string& serviceName)
    : state_(std::make_shared<State>(toQString(serviceName)))
{
    // On the worker: setting up the watch talks to the bus, which may not
    // answer at once.
    QObject* const context = workerContext();
    onWorker([state = state_, context] { state->changes = new ServiceNews(state, context); });
}

// The last write of a run (an account fetched just before quitting) is
// carried out before the program ends, unless the service keeps it waiting.
KeychainSecretStore::~KeychainSecretStore()
{
    {
        std::unique_lock lock(state_->mutex);
        state_->finished.wait_for(lock, kEndWait, [this] { return state_->unfinished == 0; });
    }
    state_->alive = false;
    onWorker([state = state_] {
        delete state->changes;
        state->changes = nullptr;
    });
}

bool KeychainSecretStore::idle() const
{
    return state_->requests.load() == 0;
}

void KeychainSecretStore::readPassword(std::function<void(SecretRead)> done)
{
    state_->requests.fetch_add(1);
    {
        std::lock_guard lock(state_->mutex);
        ++state_->unfinished;
    }
    onWorker([state = state_, done = std::move(done)] {
        unsigned news;
        {
            std::lock_guard lock(state->mutex);
            news = state->news;
        }
        SecretRead read = readOnWorker(state->service);
        {
            std::lock_guard lock(state->mutex);
            if (news == state->news && !state->writeScheduled) {
                if (read.status == SecretStatus::Ok)
                    state->known = toQString(read.value);
                else if (read.status == SecretStatus::NotFound)
                    state->known.reset();
            }
        }
        answer(state, [done, read = std::move(read)] { done(read); });
        state->finishOne();
    });
}

void KeychainSecretStore::writePassword(const std::string& password, std::function<void(SecretStatus)> done)
{
    const QString text = toQString(password);
    state_->requests.fetch_add(1);
    std::lock_guard lock(state_->mutex);
    if (!state_->writeScheduled && state_->known == text) {
        // The service holds it already, and has said nothing since.
        answer(state_, [done = std::move(done)] {
            if (done)
                done(SecretStatus::Ok);
        });
        return;
    }
    state_->queuedWrite = text;
    state_->writeWaiters.push_back(std::move(done));
    if (state_->writeScheduled)
        return;
    state_->writeScheduled = true;
    ++state_->unfinished;
    onWorker([state = state_] { writeQueued(state); });
}

}  // namespace tunnelry::platform

#include "KeychainSecretStore.moc"
