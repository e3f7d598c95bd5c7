// Stands in for pkexec once its user has approved: it runs the program it
// is given as root, on the standard streams it was given and with nothing
// of the caller's environment, as pkexec does. It has root rights only as a
// set-user-ID copy that a test makes on a mount of its own mount namespace,
// which ends with the test's namespace.
#include <cstdio>
#include <string>

#include <grp.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: approved-pkexec /PATH [ARGUMENT...]\n");
        return 127;
    }
    const std::string caller = "PKEXEC_UID=" + std::to_string(::getuid());
    if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
        std::perror("approved-pkexec");
        return 127;
    }
    const char* const environment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", caller.c_str(), nullptr};
    ::execve(argv[1], argv + 1, const_cast<char* const*>(environment));
    std::perror("approved-pkexec");
    return 127;
}
