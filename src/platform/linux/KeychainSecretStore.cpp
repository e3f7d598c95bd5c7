// The secret store on the Secret Service (QtKeychain over libsecret).
#include "platform/linux/KeychainSecretStore.h"

#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <future>
#include <qt6keychain/keychain.h>

#include "platform/linux/QtStrings.h"

namespace tunnelry::platform {

namespace {

constexpr const char* kPasswordKey = "password";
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

}  // namespace

KeychainSecretStore::KeychainSecretStore(const std::string& serviceName) : service_(toQString(serviceName)) {}

KeychainSecretStore::~KeychainSecretStore() = default;

// QtKeychain runs every job through one executor for the whole process,
// bound to the thread that used it first. So all stores share one thread,
// which lives as long as the process: ending it would leave the executor
// on a thread that is gone.
QObject* KeychainSecretStore::workerContext()
{
    static QObject* const context = [] {
        auto* thread = new QThread;
        thread->setObjectName("secret-store");
        thread->start();
        auto* object = new QObject;
        object->moveToThread(thread);
        return object;
    }();
    return context;
}

// Set while a job that overran is still on the worker: later jobs would
// only queue behind it, so they are not started and count as overdue at
// once (the monitor writes once a second while connected).
std::atomic<bool>& overrunJobPending()
{
    static std::atomic<bool> pending{false};
    return pending;
}

template <typename Result>
Result KeychainSecretStore::runOnWorker(std::function<Result()> job, Result overdue)
{
    if (overrunJobPending())
        return overdue;
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    QMetaObject::invokeMethod(
        workerContext(),
        [job = std::move(job), promise] {
            promise->set_value(job());
            overrunJobPending() = false;
        },
        Qt::QueuedConnection);
    if (result.wait_for(kJobTimeout) != std::future_status::ready) {
        overrunJobPending() = true;
        // The job may have ended between the wait and the flag.
        if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            overrunJobPending() = false;
        return overdue;
    }
    return result.get();
}

SecretRead KeychainSecretStore::readPassword()
{
    const QString service = service_;
    return runOnWorker<SecretRead>(
        [service] {
            QKeychain::ReadPasswordJob job(service);
            job.setAutoDelete(false);
            job.setInsecureFallback(false);
            job.setKey(kPasswordKey);
            SecretRead read;
            read.status = statusOf(runToEnd(job));
            if (read.status == SecretStatus::Ok)
                read.value = fromQString(job.textData());
            return read;
        },
        SecretRead{.status = SecretStatus::Unavailable, .value = {}});
}

SecretStatus KeychainSecretStore::writePassword(const std::string& password)
{
    // While connected the password is written once a second, nearly always
    // unchanged; the Secret Service is asked only when it changes.
    if (lastWritten_ == password)
        return SecretStatus::Ok;
    const QString service = service_;
    const QString text = toQString(password);
    const SecretStatus status = runOnWorker<SecretStatus>(
        [service, text] {
            QKeychain::WritePasswordJob job(service);
            job.setAutoDelete(false);
            job.setInsecureFallback(false);
            job.setKey(kPasswordKey);
            job.setTextData(text);
            return statusOf(runToEnd(job));
        },
        SecretStatus::Unavailable);
    if (status == SecretStatus::Ok)
        lastWritten_ = password;
    else
        lastWritten_.reset();
    return status;
}

}  // namespace tunnelry::platform
