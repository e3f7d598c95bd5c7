// The main of the end-to-end tests. As root, every test runs inside a
// network and PID namespace of its own, holding only loopback: the binary
// starts itself again under "unshare", so the OpenVPN client and server,
// killall and the tunnel device all live and die there. The first process of
// the namespace is a shell, so that the detached test servers are its
// children and not the test's (the runner waits for all of the test's).
// Otherwise it is the tests' usual main, or, for the suites built with
// TUNNELRY_E2E_WITHOUT_QT, the main of the suites without Qt.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "E2eNamespace.h"
#include "TestCore.h"
#ifndef TUNNELRY_E2E_WITHOUT_QT
#include "TestSupport.h"
#endif

int main(int argc, char** argv)
{
    if (::geteuid() == 0 && !tunnelry::test::insideE2eNamespace() && !tunnelry::test::listsTestsOnly(argc, argv))
        tunnelry::test::enterOwnNamespace(argc, argv);
#ifdef TUNNELRY_E2E_WITHOUT_QT
    return tunnelry::test::runTestsWithoutQt(argc, argv);
#else
    return tunnelry::test::runTests(argc, argv);
#endif
}
