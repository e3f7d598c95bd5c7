// Whole reads and writes on a descriptor: the loops that every binary of
// the program needs once, retrying interrupted calls and short transfers.
#pragma once

#include <cstddef>
#include <string_view>

namespace tunnelry::posix {

// Writes all of bytes; false at the first error (errno tells which). A
// pipe or socket whose reader has gone fails with EPIPE where SIGPIPE is
// ignored.
bool writeAll(int fd, std::string_view bytes);

// Reads until size bytes have arrived, the input has ended or a read
// fails, and returns the count read. errno is 0 when the input ended,
// else the failing read's (EAGAIN on a non-blocking descriptor that has
// nothing more for now).
std::size_t readAll(int fd, char* buffer, std::size_t size);

}  // namespace tunnelry::posix
