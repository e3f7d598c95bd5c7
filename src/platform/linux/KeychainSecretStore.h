// The secret store on the Secret Service (QtKeychain over libsecret).
#pragma once

#include <QString>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/SecretStore.h"

namespace tunnelry::platform {

class KeychainSecretStore final : public SecretStore {
public:
    // A secret service that is registered on the session bus but does not
    // answer within this time holds the window no longer than this: the
    // read or write gives up with NoAnswer.
    static constexpr std::chrono::seconds kAnswerTime{2};

    // The password is filed under this service name and the key "password".
    explicit KeychainSecretStore(const std::string& serviceName);
    ~KeychainSecretStore() override;
    SecretRead readPassword() override;
    // Written unless the store holds this very password already, so that an
    // entry removed meanwhile is written again.
    SecretStatus writePassword(const std::string& password) override;

private:
    template <typename Result>
    Result runOnWorker(std::function<Result()> job, Result noAnswer, Result overdue);

    // QtKeychain's jobs finish through an event loop. They run on a thread of
    // their own, so that the main thread just waits and no other event of the
    // window (a timer, a queued call, a click) is handled in the meantime.
    static QObject* workerContext();

    QString service_;
};

}  // namespace tunnelry::platform
