// Where the resources lie beside the running executable.
#include "platform/posix/InstallLayout.h"

#include <filesystem>

namespace tunnelry::posix {

namespace fs = std::filesystem;

// Finds the running binary's folder through /proc and picks a resources folder by probing the
// disk, without throwing on filesystem errors.
std::string executableFolder()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

std::string resourcesFolderUnder(const std::string& prefix)
{
    std::error_code error;
    const fs::path installed = fs::path(prefix) / "share" / "tunnelry";
    // Prefix /usr gives /usr/share/tunnelry if that is a folder, else /usr/resources, returned
    // unchecked.
    return fs::is_directory(installed, error) ? installed.string() : (fs::path(prefix) / "resources").string();
}

}  // namespace tunnelry::posix
