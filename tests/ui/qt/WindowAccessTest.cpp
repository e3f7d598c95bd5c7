// The real window by keyboard and by screen reader: where Tab and Enter
// lead, where the focus starts in each view, how the controls present
// themselves, and which accessibility events the window raises.
#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "TestProvider.h"
#include "TestSupport.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::test {
namespace {

// Searches the whole widget tree by object name and type. A missing name, or a widget of another
// type, gives null; the check is not fatal, so the caller still receives that null after the
// failure is recorded.
template <typename Widget = QWidget>
Widget* child(const platform::QtMainInterface& window, const char* name)
{
    auto* widget = window.windowWidget()->findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Focus and key handling depend on the window being active, so this waits for activation and not
// just for visibility. The fatal assertion leaves this helper alone; the calling test runs on
// after a failure.
void showActive(QWidget* window)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// Gives the object name of the focused widget, or "(none)" when nothing in the application has the
// focus. Being a plain string, it can be polled by waitUntil and compared in lists.
std::string focusedName()
{
    QWidget* focused = QApplication::focusWidget();
    // The combo box's line edit stands for the combo box.
    if (focused && qobject_cast<QComboBox*>(focused->parentWidget()))
        focused = focused->parentWidget();
    return focused ? focused->objectName().toStdString() : "(none)";
}

using Names = std::vector<std::string>;

// Where focus goes at each Tab from the current focus, until it comes back.
Names tabCycle(bool backwards = false)
{
    // The starting control is listed once, at the front, and not again when the cycle closes. A
    // finished cycle leaves the focus where it began, so a second call in the other direction
    // starts from the same control.
    Names names{focusedName()};
    // The bound ends a walk that gets stuck on one control or circles without touching the start,
    // since only a return to the first name counts as closing the cycle.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        if (focusedName() == names.front())
            return names;
        names.push_back(focusedName());
    }
    // The marker makes the comparison with an expected list fail while still printing the path
    // that was walked.
    names.push_back("(no way back)");
    return names;
}

// Holds one application with its window. Tests call launch themselves because the stored setting,
// which decides the view they start in, has to be in place first.
class WindowByKeyboard : public ::testing::Test {
protected:
    // With false the tests start in the one-time-code view, with true in the full view with the
    // account fields.
    void launch(bool hasConnected)
    {
        // Written ahead of t.launch(), so that the launch already finds it.
        if (hasConnected)
            t.platform.settings->write("hasconnected", "1");
        t.platform.recordingStub("killall");
        // As the application main does: the window is up before the launch.
        showActive(t.window.windowWidget());
        t.launch();
        // Runs the events that showing and launching have queued before the test looks at the
        // window.
        QApplication::processEvents();
    }
    TestApp t;
};

// Both walks start on the code field, so the backward list is the forward one with everything
// after its first name reversed.
TEST_F(WindowByKeyboard, FirstLaunchFocusesTheCodeFieldAndTabWalksTheOneTimeCodeView)
{
    launch(false);
    ASSERT_TRUE(waitUntil([] { return focusedName() == "quickConfigureUi"; })) << focusedName();
    EXPECT_EQ(tabCycle(), (Names{"quickConfigureUi", "quickConfigureGo", "configureManuallyUi", "configUi"}));
    EXPECT_EQ(tabCycle(true), (Names{"quickConfigureUi", "configUi", "configureManuallyUi", "quickConfigureGo"}));
}

TEST_F(WindowByKeyboard, TheFullViewFocusesTheUserNameAndTabWalksItWithoutTypingIntoTheTextViews)
{
    launch(true);
    ASSERT_TRUE(waitUntil([] { return focusedName() == "usernameUi"; })) << focusedName();
    // Kept from before any Tab is pressed. The walk passes through the configuration editor in
    // both directions, and a text editor that took Tab as input would change this string.
    const std::string config = t.app->configUi()->string();
    // The launch leaves the focus on the user name; moving it here makes the walk start at the
    // first name of the expected list.
    child<QWidget>(t.window, "serverUi")->setFocus();
    // Of the two port choices, Tab reaches the chosen one; the arrow keys
    // move between them.
    const Names forwards{"serverUi", "serverSelect", "usernameUi", "passwordUi",
                         "portSegment0", "toggleConnect", "logUi", "configUi"};
    EXPECT_EQ(tabCycle(), forwards);
    Names backwards = tabCycle(true);
    // Both walks begin at serverUi, so only the rest is turned round: serverUi, configUi, logUi,
    // ... serverSelect becomes serverUi, serverSelect, ... logUi, configUi.
    std::reverse(backwards.begin() + 1, backwards.end());
    EXPECT_EQ(backwards, forwards);
    // Right moves both the focus and the selection to the second segment. Tab then leaves the
    // group, and Shift+Tab comes back to the segment that is now chosen, not to the first one.
    child<QWidget>(t.window, "portSegment0")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(focusedName(), "portSegment1");
    EXPECT_EQ(t.app->portUi()->selectedSegment(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focusedName(), "toggleConnect");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), "portSegment1");
    EXPECT_EQ(t.app->configUi()->string(), config) << "a Tab never lands in the configuration as text";

    // And so the configuration written at Connect is the one shown.
    t.platform.recordingStub("openvpn");
    // Called directly and not through the button, since the point here is the file it writes: its
    // content has to equal the text captured before the walk.
    t.app->toggleConnect(nullptr);
    EXPECT_EQ(readFile(t.app->configPath()), config);
    AppDelegateTestAccess::setConnectionState(*t.app, Idle);
}

// The account fields must be visible as soon as the key press returns, while the focus is given
// time to arrive through the event loop.
TEST_F(WindowByKeyboard, ConfigureManuallyMovesTheFocusToTheUserName)
{
    launch(false);
    ASSERT_TRUE(waitUntil([] { return focusedName() == "quickConfigureUi"; }));
    QTest::keyClick(child<QPushButton>(t.window, "configureManuallyUi"), Qt::Key_Space);
    EXPECT_FALSE(t.app->usernameUi()->isHidden());
    EXPECT_TRUE(waitUntil([] { return focusedName() == "usernameUi"; })) << focusedName();
}

// Leaving the one-time-code view by keyboard moves the focus once, straight
// to the user name, which holds what the view switch filled in by then.
TEST(WindowByKeyboardWithAProvider, LeavingTheOneTimeCodeViewMovesTheFocusOnceToTheUserName)
{
    // One way of leaving the view: the control that gets the key, the keys themselves, and the
    // user name expected at the moment the focus lands.
    struct Case {
        const char* name;
        const char* control;  // where the focus is for the key
        std::function<void(QWidget*)> press;
        QString userName;
    };
    const Case cases[] = {
        {"Enter in the code field", "quickConfigureUi",
         [](QWidget* code) {
             // Typing the code and pressing Return fetches the account from the provider, whose
             // first reply line, "alice", becomes the user name. The manual way fetches nothing,
             // so its expected user name is empty.
             QTest::keyClicks(code, "demo");
             QTest::keyClick(code, Qt::Key_Return);
         },
         "alice"},
        {"Space on configure manually", "configureManuallyUi",
         [](QWidget* button) { QTest::keyClick(button, Qt::Key_Space); }, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every case gets its own provider and application, so no account or view carries over.
        // The provider is declared first and thus destroyed last, after the application that was
        // pointed at it.
        TestProvider provider;
        provider.setReply(TestProvider::kAccountPath, "alice\nquiet-secret\n");
        // The callback sends the application to the local provider and has it use that provider's
        // certificate bundle.
        TestApp t([&](Config& config) {
            config.serviceBaseUrl = provider.baseUrl();
            config.caBundle = provider.caBundlePath();
        });
        t.platform.recordingStub("killall");
        showActive(t.window.windowWidget());
        t.launch();
        ASSERT_TRUE(waitUntil([] { return focusedName() == "quickConfigureUi"; })) << focusedName();
        QWidget* control = child(t.window, k.control);
        // This focus change and its events are finished before the watch is connected, so that the
        // recorded list holds just the moves caused by the key.
        control->setFocus();
        QApplication::processEvents();

        // Name of the newly focused widget and the text it held at that instant. A user name
        // filled in after the focus moved would be recorded as empty and fail the comparison.
        std::vector<std::pair<std::string, QString>> moves;
        // A null new widget means the focus left all widgets. It is recorded as "(none)", so a
        // brief loss of focus between two controls counts as an extra move.
        const QMetaObject::Connection watch =
            QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
                auto* edit = qobject_cast<QLineEdit*>(now);
                moves.emplace_back(now ? now->objectName().toStdString() : "(none)", edit ? edit->text() : QString());
            });
        k.press(control);
        EXPECT_TRUE(waitUntil([] { return focusedName() == "usernameUi"; })) << focusedName();
        // Gives a late second move the chance to be recorded before the watch ends. The disconnect
        // is needed because the callback refers to the local list, which goes away with this pass
        // of the loop.
        QApplication::processEvents();
        QObject::disconnect(watch);
        EXPECT_EQ(moves, (std::vector<std::pair<std::string, QString>>{{"usernameUi", k.userName}}));
    }
}

// Uses a bare window with no application behind it; the spies count the clicks that the Enter key
// produces on the two buttons.
TEST(WindowKeys, EnterPressesGetAccountInTheCodeFieldAndConnectInTheAccountFields)
{
    platform::QtMainInterface window;
    showActive(window.windowWidget());
    QSignalSpy getAccount(child<QPushButton>(window, "quickConfigureGo"), &QPushButton::clicked);
    QSignalSpy connect(child<QPushButton>(window, "toggleConnect"), &QPushButton::clicked);

    QTest::keyClick(child<QLineEdit>(window, "quickConfigureUi"), Qt::Key_Return);
    EXPECT_EQ(getAccount.count(), 1);
    EXPECT_EQ(connect.count(), 0);

    // The click count is cumulative, so each field has to add exactly one: 1 after usernameUi, up
    // to 4 after serverSelect.
    int expected = 0;
    for (const char* field : {"usernameUi", "passwordUi", "serverUi", "serverSelect"}) {
        child(window, field)->setFocus();
        // Key_Enter is the keypad key and Key_Return the main one; the test uses both. The key
        // goes to whichever widget really took the focus, which for a combo box may be its inner
        // line edit.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        EXPECT_EQ(connect.count(), ++expected) << field;
    }
    EXPECT_EQ(getAccount.count(), 1);

    // Not while the button cannot be pressed.
    child<QPushButton>(window, "toggleConnect")->setEnabled(false);
    // First the button is visible but disabled, then enabled but hidden. Hiding it before enabling
    // it again means that each key press meets just one obstacle, and the count has to stay at 4
    // through both.
    QTest::keyClick(child<QLineEdit>(window, "usernameUi"), Qt::Key_Return);
    window.controls().toggleConnect->setHidden(true);
    child<QPushButton>(window, "toggleConnect")->setEnabled(true);
    QTest::keyClick(child<QLineEdit>(window, "passwordUi"), Qt::Key_Return);
    EXPECT_EQ(connect.count(), expected);
}

// The same key does two things in the editor: with Ctrl it inserts a tab and keeps the focus,
// without it the text stays as it is and the focus leaves.
TEST(WindowKeys, CtrlTabTypesATabIntoTheConfigurationWhereTabMovesOn)
{
    platform::QtMainInterface window;
    showActive(window.windowWidget());
    auto* config = child<QPlainTextEdit>(window, "configUi");
    window.controls().configUi->setString("dev tun");
    config->setFocus();
    // The tab goes in at the cursor, so the cursor is put after "dev tun" to make "dev tun\t" the
    // expected result.
    config->moveCursor(QTextCursor::End);
    QTest::keyClick(config, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window.controls().configUi->string(), "dev tun\t");
    EXPECT_EQ(QApplication::focusWidget(), config);
    QTest::keyClick(config, Qt::Key_Tab);
    EXPECT_EQ(window.controls().configUi->string(), "dev tun\t");
    EXPECT_NE(QApplication::focusWidget(), config);
}

// The key is sent while a text field has the focus, so the shortcut has to work during typing as
// well. QKeySequence::Quit stands for the platform's own binding.
TEST(WindowKeys, TheQuitKeyClosesTheWindow)
{
    platform::QtMainInterface window;
    showActive(window.windowWidget());
    child(window, "quickConfigureUi")->setFocus();
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Quit);
    EXPECT_FALSE(window.windowWidget()->isVisible());
}

// The text set here was not added to the list, so the value has to come from the editable text and
// not from a selected item.
TEST(WindowForScreenReaders, TheServerComboIsNamedServerAndCarriesItsTextAsValue)
{
    platform::QtMainInterface window;
    window.controls().serverSelect->setStringValue("us.vpn.example.test");
    QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(child<QComboBox>(window, "serverSelect"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->role(), QAccessible::ComboBox);
    EXPECT_EQ(combo->text(QAccessible::Name), "Server");
    EXPECT_EQ(combo->text(QAccessible::Value), "us.vpn.example.test");
    EXPECT_TRUE(combo->state().editable);
}

TEST(WindowForScreenReaders, ThePortIsAGroupOfTwoRadioButtons)
{
    platform::QtMainInterface window;
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(child<QWidget>(window, "portUi"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), "Port");
    ASSERT_EQ(group->childCount(), 2);
    // Selecting 1 and then 0 checks that the checked state moves in both directions. It also ends
    // on 0, so the press on the second segment below is a real change.
    for (int selected : {1, 0}) {
        window.controls().portUi->setSelectedSegment(selected);
        for (int i = 0; i < 2; ++i) {
            QAccessibleInterface* segment = group->child(i);
            EXPECT_EQ(segment->role(), QAccessible::RadioButton);
            EXPECT_EQ(segment->text(QAccessible::Name), i == 0 ? "Port 1194" : "Port 5000");
            EXPECT_TRUE(segment->state().checkable);
            EXPECT_EQ(bool(segment->state().checked), i == selected) << i;
        }
    }
    // Pressing a segment through the screen reader picks it.
    group->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(window.controls().portUi->selectedSegment(), 1);
}

TEST(WindowForScreenReaders, TheConnectButtonIsNamedWhileItsTitleIsEmpty)
{
    platform::QtMainInterface window;
    auto* button = child<QPushButton>(window, "toggleConnect");
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(button);
    // The empty title appears twice, at the start and after "Disconnect", to show that the spoken
    // name follows the current title in both directions and that no earlier name sticks.
    for (const auto& [title, name] : std::vector<std::pair<std::string, QString>>{
             {"", "Connect (connecting)"}, {"Disconnect", "Disconnect"}, {"", "Connect (connecting)"},
             {"Connect", "Connect"}}) {
        window.controls().toggleConnect->setTitle(title);
        EXPECT_EQ(button->text().toStdString(), title) << "the visible title is the one set";
        EXPECT_EQ(spoken->text(QAccessible::Name), name);
    }
}

TEST(WindowForScreenReaders, ThePasswordFieldGivesItsLengthAndNoneOfItsText)
{
    platform::QtMainInterface window;
    window.controls().passwordUi->setStringValue("quiet-secret");
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(child<QLineEdit>(window, "passwordUi"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(field->textInterface(), nullptr);
    EXPECT_TRUE(field->state().passwordEdit);
    QAccessibleTextInterface* text = field->textInterface();
    // "quiet-secret" has 12 characters. The length is given out, while asking for the full range 0
    // to 12 returns nothing.
    EXPECT_EQ(text->characterCount(), 12);
    EXPECT_EQ(text->text(0, 12), "");
    // Offset 3 lies inside the text, so an unprotected field would have something to return for
    // these boundaries. Each of the three lookups is a separate way to the text and has to come
    // back empty.
    for (auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary,
                          QAccessible::NoBoundary}) {
        int start = 0, end = 0;
        EXPECT_EQ(text->textAtOffset(3, boundary, &start, &end), "") << boundary;
        EXPECT_EQ(text->textBeforeOffset(3, boundary, &start, &end), "") << boundary;
        EXPECT_EQ(text->textAfterOffset(3, boundary, &start, &end), "") << boundary;
    }
    // Looks for a part of the password, so that a partial leak into one of these strings is caught
    // too.
    for (auto t : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
        EXPECT_FALSE(field->text(t).contains("secret")) << t;
}

// Orca reads a field's text attribute range by range: a range that ends
// where it begins loses the field's last character.
TEST(WindowForScreenReaders, ALineEditsTextIsReadWholeAndItsAttributesSpanIt)
{
    platform::QtMainInterface window;
    window.controls().usernameUi->setStringValue("demo");
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(child<QLineEdit>(window, "usernameUi"));
    ASSERT_NE(field, nullptr);
    QAccessibleTextInterface* text = field->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), "User name");
    EXPECT_EQ(field->text(QAccessible::Value), "demo");
    EXPECT_EQ(text->text(0, text->characterCount()), "demo");
    // Start, last character and the position just past the end of "demo": all three have to report
    // the range 0 to 4. The outputs begin at -1, so a call that leaves them untouched fails.
    for (int offset : {0, 3, 4}) {
        int start = -1, end = -1;
        text->attributes(offset, &start, &end);
        EXPECT_EQ(start, 0) << offset;
        EXPECT_EQ(end, 4) << offset;
    }
    int start = 0, end = 0;
    // Offset 4 equals the character count, where a cursor stands after typing; the line lookup
    // still has to find the whole text there.
    EXPECT_EQ(text->textAtOffset(4, QAccessible::LineBoundary, &start, &end), "demo");
    ASSERT_NE(field->editableTextInterface(), nullptr);
    // Inserting through the accessibility interface has to reach the control itself, which is why
    // the result is read back from the control.
    field->editableTextInterface()->insertText(4, "!");
    EXPECT_EQ(window.controls().usernameUi->stringValue(), "demo!");
}

TEST(WindowForScreenReaders, TheLogIsReadOnlyTextNamedLogInAPaneWithoutAName)
{
    platform::QtMainInterface window;
    QAccessibleInterface* log = QAccessible::queryAccessibleInterface(child(window, "logUi"));
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->text(QAccessible::Name), "Log");
    EXPECT_NE(log->textInterface(), nullptr);
    EXPECT_TRUE(log->state().readOnly);
    // The parent is compared with logScrollUi by object, so the log has to sit directly inside its
    // scroll pane in the accessible tree, with no further level between.
    QAccessibleInterface* wrapper = log->parent();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->object(), child(window, "logScrollUi"));
    EXPECT_EQ(wrapper->text(QAccessible::Name), "");
    // Screen readers take a frame for a window of its own.
    EXPECT_EQ(wrapper->role(), QAccessible::Pane);
}

// The update handler is a plain function pointer and cannot capture the fixture, so it reaches the
// running test's lists through these pointers. They are null outside a test.
std::vector<QAccessible::Event>* capturedEvents = nullptr;
std::vector<QObject*>* capturedObjects = nullptr;
std::vector<QString>* capturedAnnouncements = nullptr;

// Records the accessibility events raised during a test. The events and objects lists grow in
// step, one entry in each per event; announcements holds the names of notifications that appeared.
class AccessibilityEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt's bridge comes on once the session's accessibility bus runs.
        QDBusConnection::sessionBus().interface()->startService("org.a11y.Bus");
        // Without an active bridge the tests would see no events for the wrong reason. A fatal
        // failure in SetUp keeps the test body from running.
        ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); }))
            << "Qt's accessibility bridge did not come on (needs the xcb platform, at-spi2-core and "
               "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)";
        // Set before the handler is installed, because the handler uses them without checking for
        // null.
        capturedEvents = &events;
        capturedObjects = &objects;
        capturedAnnouncements = &announcements;
        previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            capturedEvents->push_back(event->type());
            capturedObjects->push_back(event->object());
            // A notification that appears is what a screen reader speaks
            // wherever the focus is.
            if (event->type() == QAccessible::ObjectShow)
                if (QAccessibleInterface* shown = event->accessibleInterface();
                    shown && shown->role() == QAccessible::Notification)
                    capturedAnnouncements->push_back(shown->text(QAccessible::Name));
        });
    }
    void TearDown() override
    {
        // The earlier handler goes back in before the pointers are cleared; in the other order an
        // event in between would reach a null list.
        QAccessible::installUpdateHandler(previous);
        capturedEvents = nullptr;
        capturedObjects = nullptr;
        capturedAnnouncements = nullptr;
    }
    // Counts by the object that raised the event, whatever the event's type.
    std::size_t eventsOf(const QObject* object) const
    {
        return std::size_t(std::count(objects.begin(), objects.end(), object));
    }
    // Leaves announcements alone; a test that checks those empties them itself.
    void clear()
    {
        events.clear();
        objects.clear();
    }

    QAccessible::UpdateHandler previous = nullptr;
    std::vector<QAccessible::Event> events;
    std::vector<QObject*> objects;
    std::vector<QString> announcements;
};

TEST_F(AccessibilityEvents, StatusAndButtonChangesAreAnnouncedTogetherAndRepeatsAreNot)
{
    platform::QtMainInterface window;
    showActive(window.windowWidget());
    const platform::MainInterfaceControls& c = window.controls();
    // Both helpers return a change to be run later. The text is copied as a pointer to a literal,
    // and the controls are held by reference, so the window has to outlive the cases.
    const auto status = [&](const char* text) { return [&c, text] { c.statusLabel->setStringValue(text); }; };
    const auto title = [&](const char* text) { return [&c, text] { c.toggleConnect->setTitle(text); }; };
    struct Case {
        const char* name;
        std::vector<std::function<void()>> changes;  // in the order the system makes them
        std::vector<QString> announced;
    };
    // The cases build on one another: each starts from the texts the one before it left. The polls
    // repeat what is already shown and so announce nothing, and the last case leaves out the
    // button because its title is still "Connect". The status comes first in the announcement even
    // when the title was set first.
    const Case cases[] = {
        {"a press in Idle", {title(""), status("Connecting . . .")}, {"Connecting . . ., Connect (connecting)"}},
        {"the tunnel up", {status("Connected"), title("Disconnect")}, {"Connected, Disconnect"}},
        {"the next polls", {status("Connected"), title("Disconnect"), status("Connected")}, {}},
        {"the run's end", {title("Connect"), status("Ready")}, {"Ready, Connect"}},
        {"the status alone", {status("Connected")}, {"Connected"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        announcements.clear();
        for (const auto& change : k.changes)
            change();
        EXPECT_TRUE(announcements.empty()) << "the changes of one turn go out together, after it";
        QApplication::processEvents();
        EXPECT_EQ(announcements, k.announced);
    }

    // A control that is not shown says nothing.
    c.statusLabel->setHidden(true);
    announcements.clear();
    // The label last held "Connected", so this is a real change; being hidden is what keeps it
    // silent.
    c.statusLabel->setStringValue("Ready");
    QApplication::processEvents();
    EXPECT_TRUE(announcements.empty());
}

TEST_F(AccessibilityEvents, SettingTheTextAlreadyShownRaisesNoEventAndANewTextDoes)
{
    platform::QtMainInterface window;
    showActive(window.windowWidget());
    const platform::MainInterfaceControls& c = window.controls();
    struct Case {
        const char* name;
        std::function<void(const std::string&)> set;
    };
    const Case cases[] = {
        {"statusLabel", [&](const std::string& text) { c.statusLabel->setStringValue(text); }},
        {"toggleConnect", [&](const std::string& text) { c.toggleConnect->setTitle(text); }},
        {"usernameUi", [&](const std::string& text) { c.usernameUi->setStringValue(text); }},
        {"serverSelect", [&](const std::string& text) { c.serverSelect->setStringValue(text); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QWidget* widget = child(window, k.name);
        // Events may be raised by an inner part, such as the line edit of a combo box, so the
        // widget is counted together with all its descendants.
        QList<QObject*> parts{widget};
        for (QObject* part : widget->findChildren<QObject*>())
            parts << part;
        const auto eventsOfWidget = [&] {
            std::size_t n = 0;
            for (QObject* part : parts)
                n += eventsOf(part);
            return n;
        };
        // Puts the text in place first and then drops the events this caused, so that the three
        // repeats are measured against a control already showing it.
        k.set("Connected");
        clear();
        for (int poll = 0; poll < 3; ++poll)
            k.set("Connected");
        EXPECT_EQ(eventsOfWidget(), 0u);
        // Shows that the zero above comes from the text being the same and not from events that go
        // unrecorded.
        k.set("Ready");
        EXPECT_GT(eventsOfWidget(), 0u) << "a change is still announced";
    }
}

}  // namespace
}  // namespace tunnelry::test
