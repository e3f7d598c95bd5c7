// Where the binaries and resources lie around the running executable.
#include "platform/posix/InstallLayout.h"

#include <filesystem>

#include "platform/posix/CommandSearch.h"

namespace tunnelry::posix {

namespace fs = std::filesystem;

namespace {

fs::path rootSideFolderUnder(const std::string& prefix)
{
    return fs::path(prefix) / "libexec" / "tunnelry";
}

}  // namespace

// Finds the running binary's folder through /proc and picks a resources folder by probing the
// disk, without throwing on filesystem errors.
std::string executableFolder()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

std::string programPrefix()
{
    const std::string folder = executableFolder();
    return folder.empty() ? std::string() : fs::path(folder).parent_path().string();
}

std::string rootSidePrefix()
{
    const std::string folder = executableFolder();
    return folder.empty() ? std::string() : fs::path(folder).parent_path().parent_path().string();
}

std::string resourcesFolderUnder(const std::string& prefix)
{
    std::error_code error;
    const fs::path installed = fs::path(prefix) / "share" / "tunnelry";
    // Prefix /usr gives /usr/share/tunnelry if that is a folder, else /usr/resources, returned
    // unchecked.
    return fs::is_directory(installed, error) ? installed.string() : (fs::path(prefix) / "resources").string();
}

std::string helperPathUnder(const std::string& prefix)
{
    return prefix.empty() ? std::string() : (rootSideFolderUnder(prefix) / "tunnelry-helper").string();
}

std::string nameServerScriptUnder(const std::string& prefix)
{
    return prefix.empty() ? std::string() : (rootSideFolderUnder(prefix) / "tunnelry-dns").string();
}

std::string openvpnPathUnder(const std::string& prefix)
{
    return prefix.empty() ? std::string() : appendPathComponent(resourcesFolderUnder(prefix), "openvpn");
}

std::string providerCaUnder(const std::string& prefix)
{
    return prefix.empty() ? std::string() : appendPathComponent(resourcesFolderUnder(prefix), "provider-ca.pem");
}

std::string clientConfigurationUnder(const std::string& prefix)
{
    return prefix.empty() ? std::string() : appendPathComponent(resourcesFolderUnder(prefix), "client.conf");
}

}  // namespace tunnelry::posix
