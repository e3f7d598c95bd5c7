// The program's folders on a Linux desktop: resources beside the executable,
// the XDG data folder for support files, and a private runtime folder.
#pragma once

#include <string>

#include "platform/Folders.h"

namespace tunnelry::platform {

class XdgFolders final : public Folders {
public:
    // resourcesFolder empty: found from the executable's own path.
    explicit XdgFolders(std::string resourcesFolder = {});
    std::string resourcesFolder() override;
    std::string applicationSupportFolder() override;
    std::string temporaryFolder() override;
    std::string userConfigurationFolder() override;

    // The folder of the running executable.
    static std::string executableFolder();
    // folder, created with mode 0700 when missing, if it is a directory of
    // our own (lstat: no link) that nobody else may enter; empty otherwise.
    static std::string privateFolder(const std::string& folder);

private:
    std::string resources_;
};

}  // namespace tunnelry::platform
