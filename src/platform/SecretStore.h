// The user's secret store. It holds one secret for the program: the password.
#pragma once

#include <functional>
#include <string>

namespace tunnelry::platform {

// Unavailable: there is no secret service to be had. Refused: the service
// (or the user at its prompt) would not give or take the secret.
enum class SecretStatus { Ok, NotFound, Unavailable, Refused };

struct SecretRead {
    SecretStatus status = SecretStatus::NotFound;
    std::string value;  // meaningful only with Ok
};

// Both operations return at once and never wait for the service: the store
// may have to wait for as long as a user takes at its prompt (a first
// session's new keyring, an unlock). Their answers come through the main
// thread's run loop, never before the call has returned; a read sees every
// write asked before it. An answer due after the store has gone is dropped.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual void readPassword(std::function<void(SecretRead)> done) = 0;
    // Replaces any earlier value. Unavailable or Refused: nothing was stored
    // anywhere. done may be empty.
    virtual void writePassword(const std::string& password, std::function<void(SecretStatus)> done) = 0;
};

}  // namespace tunnelry::platform
