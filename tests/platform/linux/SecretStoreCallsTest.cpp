// While connected the password is written once a second, nearly always
// unchanged: in the steady state those writes make no call to the Secret
// Service at all, as the session bus's own monitor sees it. Run alone: the
// news of other tests' items in the same keyring would make the store look
// again.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <gtest/gtest.h>
#include <sstream>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace tunnelry::test {
namespace {

// The method calls that reach the Secret Service while body runs, as the
// session bus's own monitor sees them, whichever connection of the process
// they come from.
int callsToTheSecretService(const std::function<void()>& body)
{
    const QString owner =
        QDBusConnection::sessionBus().interface()->serviceOwner(QStringLiteral("org.freedesktop.secrets")).value();
    TempFolder folder;
    const fs::path seen = folder.path() / "monitor.out";
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ChildProcess monitor({"/bin/sh", "-c", "exec dbus-monitor --session --profile \"$1\" \"$2\" > \"$0\"",
                          seen.string(), "type='method_call',destination='org.freedesktop.secrets'",
                          "type='method_call',destination='" + owner.toStdString() + "'"},
                         {"PATH=/usr/bin:/bin", std::string("DBUS_SESSION_BUS_ADDRESS=") + (address ? address : "")},
                         folder.path() / "monitor.stderr");
    // It has become a monitor once the bus has told it so.
    if (!waitUntil([&] { return readFile(seen).find("NameLost") != std::string::npos; }))
        return -1;
    body();
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    monitor.terminate();
    int calls = 0;
    std::istringstream lines(readFile(seen));
    for (std::string line; std::getline(lines, line);)
        calls += line.starts_with("mc");
    return calls;
}

TEST(Password, UnchangedWritesWhileConnectedMakeNoCallToTheSecretService)
{
    TestApp t;
    t.launch();
    auto& store = dynamic_cast<platform::KeychainSecretStore&>(*t.platform.secrets);
    // One poll of the link-state monitor while the tunnel is up.
    auto poll = [&] {
        AppDelegateTestAccess::writeAccountSettings(*t.app, "us.vpn.example.test", true, true);
        ASSERT_TRUE(waitUntil([&] { return store.idle(); }));
    };
    t.app->passwordUi()->setStringValue("steady pw");
    poll();
    poll();

    EXPECT_EQ(callsToTheSecretService([&] {
                  for (int second = 0; second < 5; ++second)
                      poll();
              }),
              0);
    // A changed password does reach the service, which the monitor sees.
    t.app->passwordUi()->setStringValue("changed pw");
    EXPECT_GT(callsToTheSecretService(poll), 0);
    EXPECT_EQ(readSecretNow(store).value, "changed pw");
}

}  // namespace
}  // namespace tunnelry::test
