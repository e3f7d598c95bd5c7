// Whether this test process runs inside the namespace of its own that the
// end-to-end main set up.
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
