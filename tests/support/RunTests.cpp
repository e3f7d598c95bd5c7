// What the main of every suite that runs Qt does: keeps the machine's own
// home, settings and keyring out of reach, and gives the tests a Qt
// application on the offscreen platform.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace tunnelry::test {

int runTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const PrivateHome home;
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace tunnelry::test
