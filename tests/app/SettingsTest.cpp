// The stored settings: what a launch restores, and where the password goes.
#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace tunnelry::test {
namespace {

// Removes the program's entries from the keyring as a keyring manager
// would, through the Secret Service itself; the number removed.
int removeKeyringEntries(const std::string& service)
{
    using Attributes = QMap<QString, QString>;
    // QtDBus can only marshal a type it knows, so the string map has to be registered before the
    // call below carries it in a QVariant. Registering it again on a later call does no harm.
    qDBusRegisterMetaType<Attributes>();
    QDBusInterface secrets("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service");
    const QDBusMessage reply = secrets.call(
        "SearchItems", QVariant::fromValue(Attributes{{"server", QString::fromStdString(service)}}));
    // The reply carries two lists of item paths, the unlocked and the locked entries. A failed
    // call or another shape gives -1, which a test can tell from 0, a search that matched nothing.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return -1;
    int removed = 0;
    // Both lists are walked, so an entry counts whether or not its collection is locked.
    for (const QVariant& found : reply.arguments())
        for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(found)) {
            QDBusInterface entry("org.freedesktop.secrets", item.path(), "org.freedesktop.Secret.Item");
            // The comparison adds 1 for a deletion the service answered and 0 for an error reply,
            // so the result can be lower than the number of entries found.
            removed += entry.call("Delete").type() == QDBusMessage::ReplyMessage;
        }
    return removed;
}

// One stored state and the view it must lead to. An empty hasConnected means the key is not
// written at all, while a present but empty text is written and counts as present.
struct RestoreCase {
    const char* name;
    std::optional<std::string> hasConnected;
    bool fullView;
};

class Restore : public ::testing::TestWithParam<RestoreCase> {};

// The user name, the empty server and the password are stored in each case, so the empty fields of
// the "Absent" case show that launch() ignored stored values, not that there were none. With
// "Zero" the stored text is "0" and the full view still comes up: the value itself plays no part.
TEST_P(Restore, OnlyThePresenceOfHasConnectedChoosesTheViewAndFillsTheFields)
{
    TestApp t;
    platform::SettingsStore& settings = *t.platform.settings;
    settings.write("username", "alice");
    settings.write("server", "");
    ASSERT_EQ(writeSecretNow(*t.platform.secrets, "s3cret"), platform::SecretStatus::Ok);
    if (GetParam().hasConnected)
        settings.write("hasconnected", *GetParam().hasConnected);
    // The stores are filled before this call because the launch is what reads them.
    t.launch();
    AppDelegate& app = *t.app;
    EXPECT_EQ(app.toggleConnect()->isHidden(), !GetParam().fullView);
    EXPECT_EQ(app.quickConfigureUi()->isHidden(), GetParam().fullView);
    if (GetParam().fullView) {
        // A stored empty server is present: it replaces the default server.
        EXPECT_EQ(app.serverSelect()->stringValue(), "");
        EXPECT_EQ(app.usernameUi()->stringValue(), "alice");
        EXPECT_EQ(app.passwordUi()->stringValue(), "s3cret");
    } else {
        // Without hasconnected the default server stays, although an empty one is stored.
        EXPECT_EQ(app.serverSelect()->stringValue(), "us.vpn.example.test");
        EXPECT_EQ(app.usernameUi()->stringValue(), "");
        EXPECT_EQ(app.passwordUi()->stringValue(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(HasConnected, Restore,
                         ::testing::Values(RestoreCase{"Absent", std::nullopt, false}, RestoreCase{"One", "1", true},
                                           RestoreCase{"Zero", "0", true}, RestoreCase{"Empty", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only hasconnected is stored here. The server field must then be empty and not keep the default
// us.vpn.example.test, so an absent key has the same effect on the fields as an empty one.
TEST(Restore, AbsentKeysGiveEmptyFields)
{
    TestApp t;
    t.platform.settings->write("hasconnected", "1");
    t.launch();
    EXPECT_EQ(t.app->serverSelect()->stringValue(), "");
    EXPECT_EQ(t.app->usernameUi()->stringValue(), "");
    EXPECT_EQ(t.app->passwordUi()->stringValue(), "");
}

// Both places hold a password, with different texts, so the field shows which of them was read.
TEST(Password, TheSecretStoreWinsOverALegacyEntry)
{
    TestApp t;
    t.platform.settings->write("hasconnected", "1");
    t.platform.settings->write("password", "old plain text");
    ASSERT_EQ(writeSecretNow(*t.platform.secrets, "from keyring"), platform::SecretStatus::Ok);
    t.launch();
    EXPECT_EQ(t.app->passwordUi()->stringValue(), "from keyring");
}

TEST(Password, ALegacyEntryIsShownThenMovedToTheSecretStoreAtTheNextWrite)
{
    TestApp t;
    t.platform.settings->write("hasconnected", "1");
    t.platform.settings->write("password", "legacy pw");
    // Puts the old password into the file on disk before the launch. Without it the last check,
    // that the file no longer holds the text, could pass because the text had never been written
    // there.
    t.platform.settings->synchronize();
    t.launch();
    EXPECT_EQ(t.app->passwordUi()->stringValue(), "legacy pw");

    // Nobody edits the password field in between: what is written to the secret store is the text
    // the launch put into the field.
    AppDelegateTestAccess::writeAccountSettings(*t.app, "srv.example.test", false, true);
    // The key itself must be gone, not just emptied: read() gives an optional, and one holding an
    // empty text would fail this check.
    EXPECT_FALSE(t.platform.settings->read("password"));
    EXPECT_EQ(readSecretNow(*t.platform.secrets).value, "legacy pw");
    EXPECT_EQ(readFile(t.platform.settingsFile).find("legacy pw"), std::string::npos);
}

TEST(AccountSettings, AreWrittenFromTheFieldsAndFlushed)
{
    TestApp t;
    t.launch();
    t.app->usernameUi()->setStringValue("carol");
    // The password is pa ss\word=1, with a space, a backslash and an equals sign, which a settings
    // format may treat specially. The searches below look only for "pa ss", the part before the
    // backslash, so that an escaped backslash in the file or the log could not hide a leak.
    t.app->passwordUi()->setStringValue("pa ss\\word=1");
    AppDelegateTestAccess::writeAccountSettings(*t.app, "de.vpn.example.test", true, true);
    // The file is read directly and not through the store, which could answer from memory: this is
    // what shows that the write was flushed.
    const std::string file = readFile(t.platform.settingsFile);
    EXPECT_NE(file.find("carol"), std::string::npos);
    EXPECT_NE(file.find("de.vpn.example.test"), std::string::npos);
    EXPECT_NE(file.find("hasconnected=1"), std::string::npos);
    EXPECT_EQ(file.find("pa ss"), std::string::npos) << "the password never goes into the settings file";
    EXPECT_EQ(readSecretNow(*t.platform.secrets).value, "pa ss\\word=1");
    for (const std::string& line : t.platform.log.lines())
        EXPECT_EQ(line.find("pa ss"), std::string::npos) << line;

    // Without hasconnected nothing new is added to it; an empty text is stored as empty.
    TestApp again;
    again.launch();
    again.app->usernameUi()->setStringValue("");
    AppDelegateTestAccess::writeAccountSettings(*again.app, "", false, false);
    // Comparing the optional with "" also proves that the key is there, as an absent value is not
    // equal to an empty text.
    EXPECT_EQ(again.platform.settings->read("username"), "");
    EXPECT_EQ(again.platform.settings->read("server"), "");
    EXPECT_FALSE(again.platform.settings->read("hasconnected"));
}

// The second write has the same arguments and the same password as the first, so a store that
// skipped it merely because nothing had changed would leave the keyring without the entry.
TEST(Password, AnEntryRemovedFromTheKeyringIsWrittenAgainByTheSameWrite)
{
    TestApp t;
    t.launch();
    platform::SecretStore& secrets = *t.platform.secrets;
    t.app->passwordUi()->setStringValue("same pw");
    AppDelegateTestAccess::writeAccountSettings(*t.app, "us.vpn.example.test", true, true);
    ASSERT_EQ(readSecretNow(secrets).value, "same pw");

    // Exactly one: the write left a single entry, and the removal below the store's back really
    // took place.
    ASSERT_EQ(removeKeyringEntries(t.platform.secretServiceName), 1);
    // This read goes through the store itself, which may learn of the removal from it. The next
    // test leaves such a read out.
    ASSERT_EQ(readSecretNow(secrets).status, platform::SecretStatus::NotFound);
    // The write of the monitor's next poll, with the password unchanged.
    AppDelegateTestAccess::writeAccountSettings(*t.app, "us.vpn.example.test", true, true);

    const platform::SecretRead stored = readSecretNow(secrets);
    EXPECT_EQ(stored.status, platform::SecretStatus::Ok);
    EXPECT_EQ(stored.value, "same pw");
    EXPECT_FALSE(t.platform.log.contains("Password not stored"));
}

// The monitor's writes learn of a removal from the service itself: no read
// of the store comes between the removal and the next write.
TEST(Password, AnEntryRemovedThroughTheSecretServiceIsWrittenAgainByTheNextUnchangedWrite)
{
    TestApp t;
    t.launch();
    // idle() is needed from the concrete store. The cast to a reference throws if the platform
    // holds another kind of store, which fails the test at once.
    auto& store = dynamic_cast<platform::KeychainSecretStore&>(*t.platform.secrets);
    auto poll = [&] {
        AppDelegateTestAccess::writeAccountSettings(*t.app, "us.vpn.example.test", true, true);
        // The write may still be under way when writeAccountSettings() returns, so each poll waits
        // for the store to finish before the keyring is looked at. A failed ASSERT leaves only
        // this lambda, not the test.
        ASSERT_TRUE(waitUntil([&] { return store.idle(); }));
    };
    t.app->passwordUi()->setStringValue("kept pw");
    poll();
    // The second poll repeats the write with nothing changed; the count of 1 below shows that it
    // added no second entry.
    poll();
    ASSERT_EQ(removeKeyringEntries(t.platform.secretServiceName), 1);
    // The service's signal reaches the store while the event loop turns, as
    // it does in the second between two polls.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    poll();

    // Counting by removal asks the service directly, so the answer cannot come from anything the
    // store remembers.
    EXPECT_EQ(removeKeyringEntries(t.platform.secretServiceName), 1) << "the entry was written again";
}

}  // namespace
}  // namespace tunnelry::test
