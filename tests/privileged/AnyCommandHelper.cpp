// The root helper's service with a check that lets every absolute path
// through: the tests of the program's side of the layer run their own stub
// commands through it, which the real helper would refuse. Built for the
// tests only, never installed; the real helper's narrowing is tested on the
// real helper. With TUNNELRY_TEST_STATE_RELAY_BASE set, a command named
// openvpn gets OpenVPN's state relay in a folder under it, the socket's
// path as its last argument (the real helper names it in OpenVPN's
// configuration).
#include <cstdlib>
#include <string>
#include <vector>

#include "helper/HelperService.h"

int main()
{
    using tunnelry::helper::Handling;
    const char* relayBase = std::getenv("TUNNELRY_TEST_STATE_RELAY_BASE");
    return tunnelry::helper::serveProgram(
        "tunnelry-helper", [relayBase](const std::vector<std::string>& vector, uid_t) -> tunnelry::helper::Verdict {
            if (vector.empty() || !vector[0].starts_with('/'))
                return Handling::Refuse;
            if (relayBase == nullptr || !vector[0].ends_with("/openvpn"))
                return Handling::Run;
            tunnelry::helper::Verdict verdict(Handling::Run);
            verdict.stateRelay = tunnelry::helper::OpenVpnStateRelay::open(relayBase);
            if (!verdict.stateRelay)
                return Handling::Refuse;
            verdict.replacement = vector;
            verdict.replacement.push_back(verdict.stateRelay->socketPath());
            return verdict;
        });
}
