// A network namespace of the test's own for the calling thread, with real
// interfaces named and addressed as a test needs. Needs root; the machine's
// own interfaces are never touched.
#pragma once

#include <string>

namespace tunnelry::test {

class NetworkNamespace {
public:
    // Moves the calling thread into a new, empty network namespace. Threads
    // it starts afterwards, and the commands it runs, are in it too.
    NetworkNamespace();
    // Back to the namespace the thread came from; the test's one goes away
    // with its interfaces.
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool entered() const { return original_ >= 0; }
    const std::string& error() const { return error_; }

    // A tun device (down) with the address (prefix "/32" when none is
    // given), or none with address empty. The name is the device's exact name.
    bool addInterface(const std::string& name, const std::string& address = {});
    bool removeInterface(const std::string& name);

    static bool isRoot();

private:
    int original_ = -1;
    std::string error_;
};

}  // namespace tunnelry::test
