// The window is drawn before the launch blocks: while the elevation program
// waits for the user's answer, a screenshot of a real X display shows the
// window's own background, not the black of a window that nothing has drawn.
// The real program (the harness) as an ordinary user, with an elevation
// program that waits until the test lets it go.
#include <QImage>
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "HarnessAsUser.h"
#include "TestProvider.h"
#include "TestSupport.h"

namespace tunnelry::test {
namespace {

// How many pixels of the image have the colour.
int pixelsOf(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return count;
}

TEST(PaintedWindow, IsDrawnWhileTheElevationProgramWaitsForTheUser)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/with-xvfb.sh)";
    TempFolder root;
    TestProvider provider;
    provider.setReply(TestProvider::kServerListPath, "US,us.vpn.example.test\n");
    const fs::path bin = root.path() / "bin";
    const fs::path home = root.path() / "home";
    const fs::path marks = root.path() / "marks";  // written by the elevation program
    for (const fs::path& folder : {bin, home, marks})
        fs::create_directories(folder);
    fs::permissions(marks, fs::perms::all);
    writeScript(bin / "elevate", "touch '" + (marks / "waiting").string() + "'\nwhile [ ! -e '" +
                                     (marks / "answer").string() + "' ]; do sleep 0.1; done\nexit 126\n");

    const std::vector<std::string> command = harnessCommand(root.path(), home, {bin});
    const std::vector<std::string> environment = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "QT_QPA_PLATFORM=xcb",
        "DISPLAY=" + std::string(display),
        "PATH=/usr/bin:/bin",
        "TUNNELRY_TEST_SERVICE_BASE_URL=" + provider.baseUrl(),
        "TUNNELRY_TEST_CA_BUNDLE=" + provider.caBundlePath(),
        "TUNNELRY_TEST_COMMAND_SEARCH_LIST=" + bin.string(),
        "TUNNELRY_TEST_ELEVATION_PROGRAM=" + (bin / "elevate").string(),
    };
    ChildProcess run(command, environment, root.path() / "stderr");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marks / "waiting"); }, std::chrono::seconds(30)))
        << readFile(root.path() / "stderr");
    // The program is blocked in the rights from here on; nothing it does now
    // could draw the window any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const fs::path shot = root.path() / "shot.png";
    ChildProcess screenshot({"/usr/bin/import", "-window", "root", shot.string()},
                            {"DISPLAY=" + std::string(display), "PATH=/usr/bin:/bin"}, root.path() / "import.stderr");
    EXPECT_EQ(screenshot.waitFor(std::chrono::seconds(30)), 0) << readFile(root.path() / "import.stderr");
    writeFile(marks / "answer", "dismissed\n");
    EXPECT_EQ(run.waitFor(std::chrono::seconds(30)), 0) << readFile(root.path() / "stderr");

    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    // The window's background (the palette's window colour of Qt's own
    // style, #efefef) covers most of its area once it is drawn; a window
    // that was mapped and never drawn shows none of it.
    EXPECT_GT(pixelsOf(image, qRgb(0xef, 0xef, 0xef)), 40000) << "the window was not drawn; see " << shot;
}

}  // namespace
}  // namespace tunnelry::test
