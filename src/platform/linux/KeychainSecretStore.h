// The secret store on the Secret Service (QtKeychain over libsecret).
#pragma once

#include <QString>
#include <memory>

#include "platform/SecretStore.h"

namespace tunnelry::platform {

// Every request runs on one thread of the store's own, one after the other,
// with no time limit: a prompt of the keyring waits for the user. The
// window's thread only hands requests over and takes the answers back.
//
// While connected the password is written once a second, nearly always
// unchanged. Such a write is answered here, with no call to the service,
// as long as the store knows the service holds that very password: it knows
// from its own last read or write, and forgets it when the service says an
// item was deleted or changed, or when the service itself goes or comes.
// The next write then reads the entry first and writes it again only when it
// differs or is missing, so an entry removed while the program runs is
// written again.
class KeychainSecretStore final : public SecretStore {
public:
    // The password is filed under this service name and the key "password".
    explicit KeychainSecretStore(const std::string& serviceName);
    ~KeychainSecretStore() override;
    void readPassword(std::function<void(SecretRead)> done) override;
    void writePassword(const std::string& password, std::function<void(SecretStatus)> done) override;

    // True when no request of this store is under way or waiting.
    bool idle() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tunnelry::platform
