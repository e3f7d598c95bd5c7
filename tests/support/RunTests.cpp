// What every test executable's main does: keeps the machine's own home,
// settings and keyring out of reach, and gives the tests a Qt application
// on the offscreen platform.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"

namespace tunnelry::test {

int runTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Requests of the tests go to 127.0.0.1 only, never through a proxy of
    // the machine's.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(name);
    std::string home = (fs::temp_directory_path() / "tunnelry-home-XXXXXX").string();
    if (::mkdtemp(home.data())) {
        ::setenv("HOME", home.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            ::setenv(name, (home + "/" + name).c_str(), 1);
    }
    QApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code error;
    fs::remove_all(home, error);
    return status;
}

}  // namespace tunnelry::test
