// The main of the end-to-end tests. As root, every test runs inside a
// network and PID namespace of its own, holding only loopback: the binary
// starts itself again under "unshare", so the OpenVPN client and server,
// killall and the tunnel device all live and die there. The first process of
// the namespace is a shell, so that the detached test servers are its
// children and not the test's (the runner waits for all of the test's).
// Otherwise it is the tests' usual main.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "E2eNamespace.h"
#include "TestSupport.h"

int main(int argc, char** argv)
{
    if (::geteuid() == 0 && !tunnelry::test::insideE2eNamespace() && !tunnelry::test::listsTestsOnly(argc, argv))
        tunnelry::test::enterOwnNamespace(argc, argv);
    return tunnelry::test::runTests(argc, argv);
}
