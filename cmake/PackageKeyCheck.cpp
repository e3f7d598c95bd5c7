// Run once when the build is configured: says why the package key given to
// the build cannot verify, with the same check the program makes at run time.
#include <cstdio>

#include "driver/PackageVerifier.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    if (const auto problem = tunnelry::packagePublicKeyProblem(argv[1])) {
        std::printf("%s", problem->c_str());
        return 1;
    }
    return 0;
}
