// A network namespace held by a sleeping process of the test's.
#include "HeldNetworkNamespace.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sched.h>

#include "ShellCommands.h"
#include "TestCore.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::test {
namespace {

std::string networkNamespaceOf(const std::string& process)
{
    std::error_code error;
    return fs::read_symlink("/proc/" + process + "/ns/net", error).string();
}

}  // namespace

HeldNetworkNamespace::HeldNetworkNamespace()
{
    const int pid = std::stoi(output("unshare --net sleep 600 >/dev/null 2>&1 & echo $!"));
    // The holder's namespace is its own only once unshare has made it.
    const bool own = pollUntil(
        [&] {
            const std::string held = networkNamespaceOf(std::to_string(pid));
            return !held.empty() && held != networkNamespaceOf("self");
        },
        std::chrono::seconds(10));
    if (own) {
        pid_ = pid;
    } else if (pid > 0) {
        ::kill(pid, SIGKILL);
    }
}

// The holder is no child of the test's (the shell that started it has
// ended), so there is nothing to wait for.
HeldNetworkNamespace::~HeldNetworkNamespace()
{
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

std::string HeldNetworkNamespace::in(const std::string& command) const
{
    return "nsenter -t " + std::to_string(pid_) + " -n " + command;
}

std::string HeldNetworkNamespace::vethTo(const std::string& here, const std::string& there) const
{
    return "ip link add " + here + " type veth peer name " + there + " netns " + std::to_string(pid_);
}

bool HeldNetworkNamespace::callInside(const std::function<void()>& call) const
{
    bool entered = false;
    std::thread([&] {
        const UniqueFd ns(::open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC));
        entered = ns && ::setns(ns.get(), CLONE_NEWNET) == 0;
        if (entered)
            call();
    }).join();
    return entered;
}

}  // namespace tunnelry::test
