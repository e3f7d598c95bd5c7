// A network namespace of the test's own for the calling thread.
#include "NetworkNamespace.h"

#include "TestCore.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace tunnelry::test {

// Moves the calling thread into a new network namespace and manages tun devices there through the
// ip command. The original namespace is kept as a descriptor for the destructor, which must run on
// the same thread, since setns moves only its caller. A failed step leaves its reason in error_.
NetworkNamespace::NetworkNamespace()
{
    const int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0) {
        error_ = std::string("cannot open the thread's network namespace: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        // The message is built before close, which could overwrite errno.
        error_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        ::close(original);
        return;
    }
    // Stored only after unshare succeeded, so the destructor restores and closes nothing after a
    // failure.
    original_ = original;
}

NetworkNamespace::~NetworkNamespace()
{
    if (original_ < 0)
        return;
    ::setns(original_, CLONE_NEWNET);
    ::close(original_);
}

bool NetworkNamespace::addInterface(const std::string& name, const std::string& address)
{
    // Asked first, so that no device is made in the machine's own namespace.
    if (!entered() || runCommand({"ip", "tuntap", "add", "dev", name, "mode", "tun"}).status != 0)
        return false;
    return address.empty() ||
           runCommand({"ip", "addr", "add", address + (address.find('/') == std::string::npos ? "/32" : ""),
                             "dev", name})
                   .status == 0;
}

bool NetworkNamespace::removeInterface(const std::string& name)
{
    return entered() && runCommand({"ip", "tuntap", "del", "dev", name, "mode", "tun"}).status == 0;
}

bool NetworkNamespace::isRoot()
{
    return ::geteuid() == 0;
}

}  // namespace tunnelry::test
