// A network namespace beside the test's own, held by a sleeping process of
// the test's, for a router, a server or an "internet" of a lab.
#pragma once

#include <functional>
#include <string>

namespace tunnelry::test {

class HeldNetworkNamespace {
public:
    // Returns once the holder's namespace is a new one; held() says whether
    // it came.
    HeldNetworkNamespace();
    // The holder killed: the namespace goes, with every device in it.
    ~HeldNetworkNamespace();
    HeldNetworkNamespace(const HeldNetworkNamespace&) = delete;
    HeldNetworkNamespace& operator=(const HeldNetworkNamespace&) = delete;

    bool held() const { return pid_ > 0; }
    int pid() const { return pid_; }

    // The shell command, run in this namespace.
    std::string in(const std::string& command) const;

    // The command that makes a veth pair: here in the namespace the command
    // runs in, there in this one.
    std::string vethTo(const std::string& here, const std::string& there) const;

    // Calls the call on a thread that has entered this namespace, so that
    // what it starts (a server that detaches, say) lives there. False when
    // the thread could not enter it, and the call was not made.
    bool callInside(const std::function<void()>& call) const;

private:
    int pid_ = -1;
};

}  // namespace tunnelry::test
