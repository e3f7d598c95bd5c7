// The two views: exact complements over twelve outlets; configUi and the
// window keep their own visibility.
#include <gtest/gtest.h>

#include <QPushButton>

#include "TestSupport.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::test {
namespace {

// The outlets of the full view; the last three are those of the one-time-code view.
std::vector<std::pair<const char*, platform::Control*>> viewOutlets(AppDelegate& app)
{
    // The order matters: expectView() tells the two groups apart by position alone. An outlet
    // added to the full view belongs before quickConfigureUi, and the 9 there has to grow with it.
    // The pointers are borrowed from the controller and must not outlive it.
    return {{"serverUi", app.serverUi().get()},
            {"usernameUi", app.usernameUi().get()},
            {"passwordUi", app.passwordUi().get()},
            {"portUi", app.portUi().get()},
            {"logUi", app.logUi().get()},
            {"statusLabel", app.statusLabel().get()},
            {"toggleConnect", app.toggleConnect().get()},
            {"serverSelect", app.serverSelect().get()},
            {"logScrollUi", app.logScrollUi().get()},
            {"quickConfigureUi", app.quickConfigureUi().get()},
            {"quickConfigureGo", app.quickConfigureGo().get()},
            {"configureManuallyUi", app.configureManuallyUi().get()}};
}

// Checks all twelve outlets, so one that is shown in both views or in neither fails by name.
void expectView(AppDelegate& app, bool full)
{
    const auto outlets = viewOutlets(app);
    for (std::size_t i = 0; i < outlets.size(); ++i) {
        // Indexes 0 to 8 are the full view and 9 to 11 the one-time-code view.
        const bool inFullView = i < 9;
        // An outlet is hidden when its group is not the one shown. With full true, serverUi (index
        // 0) gives true != true, so it must be visible, and quickConfigureUi (index 9) gives false
        // != true, so it must be hidden.
        EXPECT_EQ(outlets[i].second->isHidden(), inFullView != full) << outlets[i].first;
    }
}

// Both views are applied in turn without a launch, so the second switch has to flip every outlet
// whatever the starting state was.
TEST(Views, AreExactComplementsAndLeaveConfigUiAlone)
{
    TestApp t;
    AppDelegate& app = *t.app;
    const bool configHidden = app.configUi()->isHidden();
    app.applyOneTimeCodeView();
    expectView(app, false);
    EXPECT_EQ(app.configUi()->isHidden(), configHidden);
    app.applyFullView();
    expectView(app, true);
    EXPECT_EQ(app.configUi()->isHidden(), configHidden);
    EXPECT_FALSE(app.configUi()->isHidden()) << "the configuration stays visible in the layout";
}

TEST(Views, ConfigureManuallySwitchesToTheFullViewAndChangesNothingElse)
{
    TestApp t;
    t.launch();
    AppDelegate& app = *t.app;
    // With nothing stored, the launch ends in the one-time-code view; this makes sure that the
    // action below has something to switch.
    expectView(app, false);
    const std::string status = app.statusLabel()->stringValue();
    const std::string log = app.logUi()->string();
    app.configureManually(nullptr);
    expectView(app, true);
    app.configureManually(nullptr);  // again: nothing visible changes
    expectView(app, true);
    EXPECT_EQ(app.statusLabel()->stringValue(), status);
    EXPECT_EQ(app.logUi()->string(), log);
    EXPECT_EQ(app.serverSelect()->stringValue(), "us.vpn.example.test");
    // Switching views must not store anything: the key is still absent.
    EXPECT_FALSE(t.platform.settings->read("username"));
    EXPECT_EQ(app.connectionState(), Idle);
}

TEST(Views, TheConfigureManuallyButtonIsConnectedToItsAction)
{
    TestApp t;
    t.launch();
    auto& button = dynamic_cast<platform::QtButton&>(*t.app->configureManuallyUi());
    // Presses the real button instead of calling configureManually(), so a missing connection
    // between the two would show. click() runs the connected slots before it returns, which is why
    // no wait is needed.
    button.button()->click();
    expectView(*t.app, true);
}

}  // namespace
}  // namespace tunnelry::test
