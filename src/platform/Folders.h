// The per-user folders and the application's resources folder.
#pragma once

#include <string>

namespace tunnelry::platform {

class Folders {
public:
    virtual ~Folders() = default;
    virtual std::string resourcesFolder() = 0;
    // The first per-user application-support folder (the caller joins the
    // support folder's name to it).
    virtual std::string applicationSupportFolder() = 0;
    // The user's private temporary folder, mode 0700, owned by the user.
    // Empty when no such folder can be had.
    virtual std::string temporaryFolder() = 0;
};

}  // namespace tunnelry::platform
