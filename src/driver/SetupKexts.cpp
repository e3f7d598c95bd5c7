// Launch step 4: the server list into the combo box, then the driver package,
// fetched once from the provisioning service, checked against the provider's
// signature, stored and extracted into the support folder.
#include <cerrno>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppDelegate.h"
#include "app/Paths.h"
#include "driver/PackageVerifier.h"
#include "driver/ZipExtractor.h"
#include "servers/Server.h"

namespace tunnelry {
namespace {

bool fileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// The file comes into being whole or not at all: the data goes to a fresh
// file beside it, reaches the disk, and then takes the name in one rename.
bool writeFileAtomically(const std::string& path, std::string_view data)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool written = true;
    for (std::size_t done = 0; written && done < data.size();) {
        const ssize_t count = ::write(fd, data.data() + done, data.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    written = written && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    written = written && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written)
        ::unlink(temporary.c_str());
    return written;
}

}  // namespace

void AppDelegate::setupKexts()
{
    logUi()->setString("Downloading latest software . . . ");

    const std::shared_ptr<platform::ComboBox> servers = serverSelect();
    servers->removeAllItems();
    for (const std::unique_ptr<Server>& server : readHostsFileWithApp(config_.serverListChannel))
        servers->addItemWithObjectValue(server->host());

    const std::string folder = supportFolder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    log("docs dir " + folder);

    // The stored package is the only record that it was fetched.
    const std::string packagePath = appendPathComponent(folder, "kexts.zip");
    if (fileExists(packagePath))
        return;

    // The package becomes driver code loaded as root, so it is stored and
    // extracted only when the provider's signature over its bytes holds. One
    // that fails is never stored, and the next launch asks again.
    auto isSignedByProvider = [this](const std::string& package) {
        if (!isPackagePublicKey(config_.packagePublicKey)) {
            log("No valid driver package key is built in; the driver package cannot be verified");
            return false;
        }
        const std::optional<std::string> signature =
            sendSynchronousRequest(config_.serviceBaseUrl + "/vpn/kext.zip.sig");
        if (!signature || !verifyPackage(package, *signature, config_.packagePublicKey)) {
            log("Driver package discarded: its signature is missing or does not verify");
            return false;
        }
        return true;
    };

    if (const std::optional<std::string> package = sendSynchronousRequest(config_.serviceBaseUrl + "/vpn/kext.zip")) {
        log("Downloaded");
        if (isSignedByProvider(*package) && writeFileAtomically(packagePath, *package))
            extractZip(packagePath, folder);
    }
    logUi()->setString("Done!");
}

}  // namespace tunnelry
