// The program's side of the root helper, as a program of its own for the
// tests that kill it: it names the files of its commands, obtains the rights
// through the elevation program given, runs one command, reads its output
// until it ends, and then stays, as the program does, until it is killed.
// Each state of OpenVPN that the helper relays is a line of its standard
// output, "openvpn state: NAME", as the layer tells it.
//
//   root-side-client ELEVATION HELPER KEXT CONFIG CREDENTIALS COMMAND [ARGUMENT...]
#include <cstdio>
#include <string_view>

#include <unistd.h>

#include "platform/linux/LinuxAuthorization.h"

using namespace tunnelry::platform;

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s ELEVATION HELPER KEXT CONFIG CREDENTIALS COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    HelperAuthorization authorization(argv[1], argv[2]);
    authorization.observeOpenVpnStates([](tunnelry::helper::OpenVpnState state) {
        const std::string_view name = tunnelry::helper::stateName(state);
        std::printf("openvpn state: %.*s\n", static_cast<int>(name.size()), name.data());
        std::fflush(stdout);
    });
    authorization.nameCommandFiles({.kextPath = argv[3], .configPath = argv[4], .credentialsPath = argv[5]});
    AuthorizationItem right{.name = "org.tunnelry.client.configure-network"};
    const AuthorizationRights rights{.count = 1, .items = &right};
    AuthorizationRef reference;
    if (authorization.create(&rights, nullptr, 0x13, reference) != errAuthorizationSuccess)
        return 3;
    std::unique_ptr<CommandOutput> output;
    if (reference->executeWithPrivileges(argv[6], 0, argv + 7, output) != errAuthorizationSuccess)
        return 4;
    char buffer[1024];
    while (output->read(buffer, sizeof buffer) > 0) {
    }
    authorization.waitForChildren();
    for (;;)
        ::pause();
}
