// The connections of the main interface: each control to its outlet, the
// three buttons to their actions.
#include "app/MainInterfaceConnections.h"

namespace tunnelry {

// Creates the controller and ties it to the window in both directions: the setters hand it the
// controls it works on, and the actions carry presses of three of them back to it. Ownership of
// the controller goes to the caller.
std::unique_ptr<AppDelegate> connectMainInterface(platform::MainInterface& mainInterface, Config config,
                                                  const platform::Platform& platform)
{
    auto delegate = std::make_unique<AppDelegate>(std::move(config), platform);
    const platform::MainInterfaceControls& c = mainInterface.controls();
    delegate->setWindow(c.window);
    delegate->setToggleConnect(c.toggleConnect);
    delegate->setStatusLabel(c.statusLabel);
    delegate->setServerUi(c.serverUi);
    delegate->setUsernameUi(c.usernameUi);
    delegate->setPasswordUi(c.passwordUi);
    delegate->setQuickConfigureUi(c.quickConfigureUi);
    delegate->setQuickConfigureGo(c.quickConfigureGo);
    delegate->setConfigureManuallyUi(c.configureManuallyUi);
    delegate->setLogScrollUi(c.logScrollUi);
    delegate->setPortUi(c.portUi);
    delegate->setConfigUi(c.configUi);
    delegate->setLogUi(c.logUi);
    delegate->setServerSelect(c.serverSelect);

    // The actions capture a plain pointer because the unique_ptr itself is returned. Moving that
    // unique_ptr leaves the object where it is, so the pointer stays good, but only while the
    // returned delegate lives.
    AppDelegate* controller = delegate.get();
    mainInterface.setAction(*c.toggleConnect, [controller](platform::Control* sender) { controller->toggleConnect(sender); });
    mainInterface.setAction(*c.quickConfigureGo, [controller](platform::Control* sender) { controller->quickConfigure(sender); });
    mainInterface.setAction(*c.configureManuallyUi,
                            [controller](platform::Control* sender) { controller->configureManually(sender); });
    return delegate;
}

}  // namespace tunnelry
