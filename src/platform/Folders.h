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
    // The per-user configuration folder, where an installed program keeps the
    // user's own OpenVPN configuration (the caller joins the support folder's
    // name to it). Empty where the resources folder is the user's own, as in
    // the build tree.
    virtual std::string userConfigurationFolder() { return {}; }
};

}  // namespace tunnelry::platform
