// A small program for the tests that kill a program while its privileged
// command runs: it obtains the rights in the mode named, starts the command
// and relays nothing, just reads until the command's output ends.
//
//   privileged-test-driver helper|direct ELEVATION HELPER COMMAND [ARGUMENT...]
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/linux/LinuxAuthorization.h"

using namespace tunnelry::platform;

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s helper|direct ELEVATION HELPER COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    std::unique_ptr<Authorization> authorization;
    if (std::strcmp(argv[1], "direct") == 0)
        authorization = std::make_unique<DirectAuthorization>();
    else
        authorization = std::make_unique<HelperAuthorization>(argv[2], argv[3]);

    AuthorizationItem right{.name = "org.tunnelry.client.configure-network"};
    const AuthorizationRights rights{.count = 1, .items = &right};
    AuthorizationRef reference;
    if (authorization->create(nullptr, nullptr, kAuthorizationFlagDefaults, reference) != errAuthorizationSuccess ||
        reference->copyRights(rights, nullptr, 0x13) != errAuthorizationSuccess)
        return 3;
    std::unique_ptr<CommandOutput> output;
    if (reference->executeWithPrivileges(argv[4], 0, argv + 5, output) != errAuthorizationSuccess)
        return 4;
    char buffer[1024];
    while (output->read(buffer, sizeof buffer) > 0) {
    }
    authorization->waitForChildren();
    return 0;
}
