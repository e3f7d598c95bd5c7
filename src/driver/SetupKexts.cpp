// At every launch: the server list into the combo box, then the driver package,
// fetched once from the provisioning service, checked against the provider's
// signature, stored and extracted into the support folder.
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppDelegate.h"
#include "app/AtomicFile.h"
#include "app/Paths.h"
#include "driver/PackageVerifier.h"
#include "driver/ZipExtractor.h"

namespace tunnelry {
namespace {

bool fileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

void AppDelegate::setupKexts()
{
    logUi()->setString("Downloading latest software . . . ");

    fillServerSelect();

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
        if (const std::optional<std::string> problem = packagePublicKeyProblem(config_.packagePublicKey)) {
            log(config_.packagePublicKey.empty()
                    ? "No valid driver package key is built in; the driver package cannot be verified"
                    : "No valid driver package key is built in: " + *problem +
                          "; the driver package cannot be verified");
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
        if (isSignedByProvider(*package) && !writeFileAtomically(packagePath, *package, 0644))
            extractZip(packagePath, folder);
    }
    logUi()->setString("Done!");
}

}  // namespace tunnelry
