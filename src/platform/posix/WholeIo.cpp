// Whole reads and writes on a descriptor.
#include "platform/posix/WholeIo.h"

#include <cerrno>

#include <unistd.h>

namespace tunnelry::posix {

// Repeats write or read after short transfers and interrupts; a failed writeAll does not tell how
// much went out, while readAll still returns the count gathered before an error.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // write sets no errno when it returns 0, so callers would see a stale one.
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t readAll(int fd, char* buffer, std::size_t size)
{
    std::size_t total = 0;
    errno = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, buffer + total, size - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            // An earlier interrupted read may have left EINTR here, which would hide the end of
            // input.
            errno = 0;
            break;
        }
        if (n < 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

}  // namespace tunnelry::posix
