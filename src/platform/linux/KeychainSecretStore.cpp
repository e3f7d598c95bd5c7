// The secret store on the Secret Service (QtKeychain over libsecret).
#include "platform/linux/KeychainSecretStore.h"

#include <QEventLoop>
#include <chrono>
#include <future>
#include <qt6keychain/keychain.h>

#include "platform/linux/QtControls.h"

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

KeychainSecretStore::KeychainSecretStore(const std::string& serviceName)
    : service_(toQString(serviceName)), worker_(new QThread), workerContext_(std::make_unique<QObject>())
{
    worker_->setObjectName("secret-store");
    workerContext_->moveToThread(worker_);
    worker_->start();
}

KeychainSecretStore::~KeychainSecretStore()
{
    // The context goes with its thread's event loop; a job still stuck there
    // is not waited for beyond its time.
    QMetaObject::invokeMethod(workerContext_.release(), &QObject::deleteLater, Qt::QueuedConnection);
    worker_->quit();
    // A thread stuck in a job is left behind rather than destroyed while it
    // runs, which would end the program.
    if (worker_->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kJobTimeout).count()))
        delete worker_;
}

template <typename Result>
Result KeychainSecretStore::runOnWorker(std::function<Result()> job, Result overdue)
{
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    QMetaObject::invokeMethod(
        workerContext_.get(), [job = std::move(job), promise] { promise->set_value(job()); }, Qt::QueuedConnection);
    if (result.wait_for(kJobTimeout) != std::future_status::ready)
        return overdue;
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
