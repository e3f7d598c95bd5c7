// Whole-file writes that replace a file as a whole or not at all.
#include "app/AtomicFile.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunnelry {

namespace {

constexpr const char kPartialMarker[] = ".part-";
constexpr std::size_t kPartialSuffixLength = 6;
constexpr const char kSuffixAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string failure(const std::string& path, int error)
{
    return "The file " + path + " could not be written: " + std::strerror(error);
}

std::string partialName(const std::string& path, std::mt19937& random)
{
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kSuffixAlphabet - 2);
    std::string name = path + kPartialMarker;
    for (std::size_t i = 0; i < kPartialSuffixLength; ++i)
        name += kSuffixAlphabet[pick(random)];
    return name;
}

}  // namespace

std::optional<std::string> writeFileAtomically(const std::string& path, const std::string& contents, mode_t mode)
{
    std::mt19937 random{std::random_device{}()};
    std::string partial;
    int fd = -1;
    // O_EXCL with O_CREAT never follows a link and never opens a file that
    // someone else made; another name is tried if one is taken.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        partial = partialName(path, random);
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return failure(path, errno);
    }
    if (fd < 0)
        return failure(path, EEXIST);

    UniqueFd file(fd);
    // The umask may only have taken bits away; the file gets exactly the mode.
    if (::fchmod(file.get(), mode) != 0 || !posix::writeAll(file.get(), contents) || ::fsync(file.get()) != 0 ||
        !file.close() || ::rename(partial.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(partial.c_str());
        return failure(path, error);
    }
    return std::nullopt;
}

bool isPartialFileName(const std::string& name, const std::string& finalName)
{
    const std::string prefix = finalName + kPartialMarker;
    if (name.size() != prefix.size() + kPartialSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (std::strchr(kSuffixAlphabet, name[i]) == nullptr || name[i] == '\0')
            return false;
    return true;
}

}  // namespace tunnelry
