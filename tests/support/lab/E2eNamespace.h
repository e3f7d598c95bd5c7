// Whether this test process runs inside the namespace of its own that the
// end-to-end main set up, and the start of a test that needs it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace tunnelry::test {

inline constexpr const char* kInsideE2eNamespace = "TUNNELRY_E2E_INSIDE_NAMESPACE";

inline bool insideE2eNamespace()
{
    const char* value = std::getenv(kInsideE2eNamespace);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The first lines of a test, or of its SetUp, that needs root in the
// namespace of its own: without root it skips, saying "needs root: " and
// why; as root outside the namespace it fails, since the main should have
// entered one. A macro, so that the skip and the failure end the caller.
#define TUNNELRY_NEEDS_ROOT_IN_OWN_NAMESPACE(why)                                                                  \
    if (::geteuid() != 0)                                                                                         \
        GTEST_SKIP() << "needs root: " why;                                                                       \
    ASSERT_TRUE(::tunnelry::test::insideE2eNamespace()) << "the end-to-end main did not enter a namespace of its own"

// Starts this executable again, with the same arguments, as the child of a
// shell that is the first process of a new network, PID and mount
// namespace holding only loopback. The first process is a shell, so that
// detached servers become its children and not the executable's. Does not
// return.
[[noreturn]] inline void enterOwnNamespace(int argc, char** argv)
{
    ::setenv(kInsideE2eNamespace, "1", 1);
    std::vector<const char*> command = {
        "unshare", "--net", "--pid", "--fork", "--kill-child", "--mount-proc", "/bin/sh", "-c",
        // "exit" keeps the shell from replacing itself with the executable.
        "ip link set lo up && \"$0\" \"$@\"; exit $?", "/proc/self/exe"};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    command.back() = self.c_str();
    for (int i = 1; i < argc; ++i)
        command.push_back(argv[i]);
    command.push_back(nullptr);
    ::execvp("unshare", const_cast<char* const*>(command.data()));
    std::perror("unshare");
    std::exit(127);
}

}  // namespace tunnelry::test
