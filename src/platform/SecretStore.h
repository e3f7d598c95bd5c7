// The user's secret store. It holds one secret for the program: the password.
#pragma once

#include <string>

namespace tunnelry::platform {

enum class SecretStatus { Ok, NotFound, Unavailable };

struct SecretRead {
    SecretStatus status = SecretStatus::NotFound;
    std::string value;  // meaningful only with Ok
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretRead readPassword() = 0;
    // Replaces any earlier value. Unavailable: nothing was stored anywhere.
    virtual SecretStatus writePassword(const std::string& password) = 0;
};

}  // namespace tunnelry::platform
