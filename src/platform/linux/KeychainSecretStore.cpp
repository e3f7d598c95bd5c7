// The secret store on the Secret Service (QtKeychain over libsecret).
#include "platform/linux/KeychainSecretStore.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

#include "platform/linux/QtControls.h"

namespace tunnelry::platform {

namespace {

constexpr const char* kPasswordKey = "password";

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
    : service_(toQString(serviceName)), workerContext_(std::make_unique<QObject>())
{
    worker_.setObjectName("secret-store");
    workerContext_->moveToThread(&worker_);
    worker_.start();
}

KeychainSecretStore::~KeychainSecretStore()
{
    QMetaObject::invokeMethod(workerContext_.get(), [this] { workerContext_.reset(); }, Qt::BlockingQueuedConnection);
    worker_.quit();
    worker_.wait();
}

SecretRead KeychainSecretStore::readPassword()
{
    SecretRead result;
    QMetaObject::invokeMethod(
        workerContext_.get(),
        [this, &result] {
            QKeychain::ReadPasswordJob job(service_);
            job.setAutoDelete(false);
            job.setInsecureFallback(false);
            job.setKey(kPasswordKey);
            result.status = statusOf(runToEnd(job));
            if (result.status == SecretStatus::Ok)
                result.value = fromQString(job.textData());
        },
        Qt::BlockingQueuedConnection);
    return result;
}

SecretStatus KeychainSecretStore::writePassword(const std::string& password)
{
    // While connected the password is written once a second, nearly always
    // unchanged; the Secret Service is asked only when it changes.
    if (lastWritten_ == password)
        return SecretStatus::Ok;
    SecretStatus status = SecretStatus::Unavailable;
    QMetaObject::invokeMethod(
        workerContext_.get(),
        [this, &password, &status] {
            QKeychain::WritePasswordJob job(service_);
            job.setAutoDelete(false);
            job.setInsecureFallback(false);
            job.setKey(kPasswordKey);
            job.setTextData(toQString(password));
            status = statusOf(runToEnd(job));
        },
        Qt::BlockingQueuedConnection);
    if (status == SecretStatus::Ok)
        lastWritten_ = password;
    else
        lastWritten_.reset();
    return status;
}

}  // namespace tunnelry::platform
