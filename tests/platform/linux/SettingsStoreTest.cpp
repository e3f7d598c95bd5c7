// The settings store on QSettings: the INI file as the poll's once-a-second
// writes and flushes leave it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestSupport.h"
#include "platform/linux/QtSettingsStore.h"

namespace tunnelry::test {
namespace {

ino_t fileIdentity(const fs::path& path)
{
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(SettingsStore, AStoredValueWrittenAgainLeavesTheFileAloneYetStaysWhatIsStoredAfterTheFlush)
{
    TempFolder folder;
    const fs::path path = folder.path() / "Tunnelry.ini";
    const auto store = platform::QtSettingsStore::inFile(path.string());
    store->write("username", "dave");
    store->write("server", "us.vpn.example.test");
    store->synchronize();
    const ino_t first = fileIdentity(path);
    ASSERT_NE(first, 0u);

    // The writes of a poll that finds everything as it was: the file is
    // not written anew.
    store->write("username", "dave");
    store->write("server", "us.vpn.example.test");
    store->synchronize();
    EXPECT_EQ(fileIdentity(path), first);

    // Another program changes the file between two polls: after the next
    // write and flush, the store holds what was written.
    writeFile(path, "[General]\nserver=de.vpn.example.test\nusername=dave\n");
    store->write("username", "dave");
    store->write("server", "us.vpn.example.test");
    store->synchronize();
    const auto reread = platform::QtSettingsStore::inFile(path.string());
    EXPECT_EQ(reread->read("server"), "us.vpn.example.test");
    EXPECT_EQ(reread->read("username"), "dave");

    // A changed value still reaches the file.
    store->write("username", "erin");
    store->synchronize();
    EXPECT_EQ(platform::QtSettingsStore::inFile(path.string())->read("username"), "erin");
}

}  // namespace
}  // namespace tunnelry::test
