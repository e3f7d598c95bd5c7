// Sealed memfd copies for the commands of the root side.
#include "platform/posix/SealedCopy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/WholeIo.h"

namespace tunnelry::posix {

UniqueFd sealedCopy(std::string_view bytes, const char* name)
{
    UniqueFd copy(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy)
        return {};
    // A memfd starts with mode 0777; OpenVPN warns about a credentials file
    // that others could read, and nobody but root needs to.
    if (!writeAll(copy.get(), bytes) || ::fchmod(copy.get(), 0400) != 0 ||
        ::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
        ::lseek(copy.get(), 0, SEEK_SET) != 0)
        return {};
    return copy;
}

}  // namespace tunnelry::posix
