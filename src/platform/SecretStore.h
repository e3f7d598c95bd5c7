// The user's secret store. It holds one secret for the program: the password.
#pragma once

#include <string>

namespace tunnelry::platform {

// Unavailable: there is no secret service to be had. NoAnswer: one is
// registered on the session bus but did not answer in time.
enum class SecretStatus { Ok, NotFound, Unavailable, NoAnswer };

struct SecretRead {
    SecretStatus status = SecretStatus::NotFound;
    std::string value;  // meaningful only with Ok
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretRead readPassword() = 0;
    // Replaces any earlier value. Unavailable or NoAnswer: nothing was stored
    // anywhere.
    virtual SecretStatus writePassword(const std::string& password) = 0;
};

}  // namespace tunnelry::platform
