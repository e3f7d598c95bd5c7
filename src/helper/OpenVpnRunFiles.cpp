// Reading the OpenVPN run's files once, through checked descriptors, into sealed copies.
#include "helper/OpenVpnRunFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "protocol/OpenVpnConfiguration.h"
#include "platform/posix/OpenWithoutLinks.h"
#include "platform/posix/SealedCopy.h"
#include "platform/posix/WholeIo.h"

namespace tunnelry::helper {
namespace {

// No configuration or credentials file comes near this; a larger one is
// not read.
constexpr std::size_t kMaxFileBytes = 1 << 20;

struct FileKind {
    const char* name;        // in the lines: "its configuration ..."
    const char* memoryName;  // of the sealed copy, as /proc shows it
    bool rootsToo;           // root's own file may be taken as well as the user's
};

constexpr FileKind kConfiguration{"configuration", "tunnelry-openvpn-config", true};
constexpr FileKind kCredentials{"credentials file", "tunnelry-openvpn-credentials", false};

struct Read {
    std::string bytes;
    std::optional<std::string> refusal;
};

std::string refusalOf(const FileKind& kind, const std::string& path, const std::string& why)
{
    return std::string("not running OpenVPN: its ") + kind.name + " " + path + " " + why;
}

// The file's bytes, read through the one descriptor that was checked.
Read readUsersFile(const FileKind& kind, const std::string& path, uid_t user, bool rootsToo = false)
{
    // Non-blocking, so that a fifo is not waited for; no terminal becomes
    // the helper's.
    const UniqueFd file(posix::openWithoutLinks(path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        if (errno == ELOOP)
            return {{}, refusalOf(kind, path, "is a link or lies behind one")};
        return {{}, std::string("not running OpenVPN: cannot read its ") + kind.name + " " + path + ": " +
                        std::strerror(errno)};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {{}, refusalOf(kind, path, std::string("is no ") + kind.name)};
    if (status.st_uid != user && !(kind.rootsToo && rootsToo && status.st_uid == 0))
        return {{}, refusalOf(kind, path, "belongs to another user")};
    // Another name could be a file that the user may not read.
    if (status.st_nlink != 1)
        return {{}, refusalOf(kind, path, "has other names")};
    std::string bytes(kMaxFileBytes + 1, '\0');
    bytes.resize(posix::readAll(file.get(), bytes.data(), bytes.size()));
    if (errno != 0 || bytes.size() > kMaxFileBytes)
        return {{}, refusalOf(kind, path, std::string("is no ") + kind.name)};
    return {std::move(bytes), std::nullopt};
}

// The user's configuration, or the installation's where the user keeps none.
// Only the installation's may be root's: a file of root's that was moved
// into the user's folder (one left there by a "sudo" edit) is not the
// user's to have shown.
Read readConfigurationFile(const std::string& path, uid_t user, const std::string& installed)
{
    struct stat status {};
    if (!installed.empty() && path != installed && ::lstat(path.c_str(), &status) != 0 && errno == ENOENT)
        return readUsersFile(kConfiguration, installed, user, true);
    return readUsersFile(kConfiguration, path, user, !installed.empty() && path == installed);
}

}  // namespace

std::variant<SealedRunFiles, std::string> sealRunFiles(const CommandFiles& files, uid_t user,
                                                       const InstallationFiles& installation,
                                                       const std::string& addedDirectives)
{
    const Read configuration = readConfigurationFile(files.configPath, user, installation.configuration);
    if (configuration.refusal)
        return *configuration.refusal;
    const auto read = readConfiguration(configuration.bytes, {.script = installation.script, .ca = installation.ca});
    if (const ConfigurationRefusal* refusal = std::get_if<ConfigurationRefusal>(&read))
        return refusalLine(*refusal);
    const std::vector<Directive>& accepted = std::get<std::vector<Directive>>(read);
    const bool daemon =
        std::any_of(accepted.begin(), accepted.end(), [](const Directive& d) { return d.name == "daemon"; });
    const bool added = !addedDirectives.empty() && !daemon;
    // The user's text can hold no management directive (the reader refuses
    // them all), so the helper's own are the only ones OpenVPN reads.
    const std::string emitted = emittedConfiguration(accepted) + (added ? addedDirectives : std::string());
    Read credentials = readUsersFile(kCredentials, files.credentialsPath, user);
    if (credentials.refusal)
        return *credentials.refusal;
    SealedRunFiles sealed{posix::sealedCopy(emitted, kConfiguration.memoryName),
                          posix::sealedCopy(credentials.bytes, kCredentials.memoryName), added};
    const int error = errno;
    // The password stays in the sealed copy alone.
    ::explicit_bzero(credentials.bytes.data(), credentials.bytes.size());
    if (!sealed.configuration || !sealed.credentials)
        return std::string("not running OpenVPN: cannot copy its files: ") + std::strerror(error);
    return sealed;
}

std::string descriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace tunnelry::helper
