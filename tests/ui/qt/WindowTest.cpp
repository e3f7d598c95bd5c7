// The window itself: what a person, or a screen reader, finds in it.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ui/qt/LinuxApplication.h"
#include "ui/qt/LogView.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::test {
namespace {

// Returns null when no widget has the name. Callers that cast the result state the widget type
// themselves, and nothing checks it at run time.
QWidget* child(const platform::QtMainInterface& window, const char* name)
{
    return window.windowWidget()->findChild<QWidget*>(name);
}

TEST(Window, HasTheFourteenOutletsAndTheTwoPortSegments)
{
    platform::QtMainInterface window;
    for (const char* name : {"toggleConnect", "statusLabel", "serverUi", "usernameUi", "passwordUi",
                             "quickConfigureUi", "quickConfigureGo", "configureManuallyUi", "logScrollUi", "portUi",
                             "configUi", "logUi", "serverSelect", "portSegment0", "portSegment1"})
        EXPECT_NE(child(window, name), nullptr) << name;
    EXPECT_EQ(static_cast<QAbstractButton*>(child(window, "portSegment0"))->text(), "1194");
    EXPECT_EQ(static_cast<QAbstractButton*>(child(window, "portSegment1"))->text(), "5000");
    // The first port is chosen in a new window. Setting the second and reading it back shows that
    // the control reports a selection made from code.
    EXPECT_EQ(window.controls().portUi->selectedSegment(), 0);
    window.controls().portUi->setSelectedSegment(1);
    EXPECT_EQ(window.controls().portUi->selectedSegment(), 1);
    EXPECT_TRUE(static_cast<QComboBox*>(child(window, "serverSelect"))->isEditable());
    EXPECT_EQ(static_cast<QLineEdit*>(child(window, "passwordUi"))->echoMode(), QLineEdit::Password);
}

TEST(Window, ThePortControlStandsAboveTheLogView)
{
    platform::QtMainInterface window;
    window.windowWidget()->show();
    // The layout gives the widgets their final places when the window is shown, so positions are
    // compared after that.
    ASSERT_TRUE(waitUntil([&] { return window.windowWidget()->isVisible(); }));
    const QWidget* port = child(window, "portUi");
    const QWidget* log = child(window, "logScrollUi");
    // The two widgets may have different parents, so both top edges are converted to window
    // coordinates before they are compared.
    EXPECT_LT(port->mapTo(window.windowWidget(), QPoint(0, 0)).y(), log->mapTo(window.windowWidget(), QPoint(0, 0)).y());
}

// The names are compared with the widget property itself, so the window does not have to be shown.
TEST(Window, EveryControlSaysWhatItIsToAScreenReader)
{
    platform::QtMainInterface window;
    for (const auto& [name, spoken] : std::vector<std::pair<const char*, const char*>>{
             {"quickConfigureUi", "One-time code"},
             {"usernameUi", "User name"},
             {"passwordUi", "Password"},
             {"serverSelect", "Server"},
             {"portUi", "Port"},
             {"configUi", "OpenVPN configuration"},
             {"logUi", "Log"}})
        EXPECT_EQ(child(window, name)->accessibleName(), spoken) << name;
    // Buttons are announced by their current title, the status by its text.
    window.controls().toggleConnect->setTitle("Disconnect");
    EXPECT_EQ(static_cast<QPushButton*>(child(window, "toggleConnect"))->text(), "Disconnect");
    // With no name of its own set, the button is announced by its text. A fixed name would take
    // precedence and hide the change to "Disconnect".
    EXPECT_TRUE(child(window, "toggleConnect")->accessibleName().isEmpty());
    window.controls().statusLabel->setStringValue("Connected");
    EXPECT_EQ(child(window, "statusLabel")->accessibleName(), "Connected");
}

// The leading newline and the "\r\n" would not survive a view that normalizes line ends, so
// string() has to return the bytes and not a text rebuilt from the display.
TEST(Window, TextViewsGiveBackExactlyTheBytesSetAndAppended)
{
    platform::QtMainInterface window;
    platform::TextView& log = *window.controls().logUi;
    log.setString("");
    log.appendString("\nline one\r\n");
    log.appendString("\xE2\x82");  // a UTF-8 sequence split over two appends
    // E2 82 AC is the euro sign in UTF-8. The first two bytes form no character alone, so the view
    // has to hold them until the third arrives and then show one whole sign.
    log.appendString("\xAC end");
    EXPECT_EQ(log.string(), "\nline one\r\n\xE2\x82\xAC end");
    EXPECT_TRUE(static_cast<platform::LogView*>(child(window, "logUi"))->text().endsWith(QString::fromUtf8("€ end")));
    log.setString("fresh");
    EXPECT_EQ(log.string(), "fresh");
}

TEST(Window, TheComboBoxListChangesWithoutChangingTheTextShown)
{
    platform::QtMainInterface window;
    platform::ComboBox& servers = *window.controls().serverSelect;
    // This server is not among the items added below, so neither filling nor emptying the list may
    // replace the typed text.
    servers.setStringValue("us.vpn.example.test");
    servers.removeAllItems();
    servers.addItemWithObjectValue("de.vpn.example.test");
    servers.addItemWithObjectValue("de.vpn.example.test");
    servers.addItemWithObjectValue("");
    // Duplicates and an empty entry are kept, in the order they were added.
    EXPECT_EQ(servers.items(), (std::vector<std::string>{"de.vpn.example.test", "de.vpn.example.test", ""}));
    EXPECT_EQ(servers.stringValue(), "us.vpn.example.test");
    servers.removeAllItems();
    EXPECT_TRUE(servers.items().empty());
    EXPECT_EQ(servers.stringValue(), "us.vpn.example.test");
}

TEST(Window, ClosingItEndsTheEventLoopAndRunsTheTerminationHandler)
{
    TestApp t;
    t.platform.recordingStub("killall");
    t.launch();
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // Connected before the loop starts and held by the test, so that the end of the loop reaches
    // the application's termination handler.
    std::unique_ptr<QObject> lifeCycle = platform::connectLifeCycle(*app, *t.app);
    t.window.windowWidget()->show();
    // Not Idle, so the termination handler runs the kill command.
    AppDelegateTestAccess::setConnectionState(*t.app, Connecting);
    // The delay lets exec start first; the close then has a running loop to end.
    QTimer::singleShot(50, t.window.windowWidget(), [&] { t.window.windowWidget()->close(); });
    QTimer watchdog;  // never hang the suite; gone with the test
    watchdog.setSingleShot(true);
    // Exit code 1 tells a timeout from a normal end, which returns 0, so a loop that the close
    // does not stop fails the check after 20 seconds.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(20000);
    EXPECT_EQ(QApplication::exec(), 0);
    lifeCycle.reset();
    // This setting belongs to the whole application object; turned off, closing a window in a
    // later test does not ask the loop to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    AppDelegateTestAccess::setConnectionState(*t.app, Idle);
    // The whole list is compared, so the command has to have run exactly once from launch to end,
    // with no other recorded call.
    EXPECT_EQ(t.platform.calls(), std::vector<std::string>{"killall openvpn"});
}

}  // namespace
}  // namespace tunnelry::test
