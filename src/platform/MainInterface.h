// The loaded main interface: the window's controls by outlet name, and the
// connection of the three actions.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Controls.h"

namespace tunnelry::platform {

struct MainInterfaceControls {
    std::shared_ptr<Window> window;
    std::shared_ptr<Button> toggleConnect;
    std::shared_ptr<TextField> statusLabel;
    std::shared_ptr<TextField> serverUi;
    std::shared_ptr<TextField> usernameUi;
    std::shared_ptr<TextField> passwordUi;
    std::shared_ptr<TextField> quickConfigureUi;
    std::shared_ptr<Button> quickConfigureGo;
    std::shared_ptr<Button> configureManuallyUi;
    std::shared_ptr<ScrollView> logScrollUi;
    std::shared_ptr<SegmentedControl> portUi;
    std::shared_ptr<TextView> configUi;
    std::shared_ptr<TextView> logUi;
    std::shared_ptr<ComboBox> serverSelect;
};

using Action = std::function<void(Control* sender)>;

class MainInterface {
public:
    virtual ~MainInterface() = default;
    virtual const MainInterfaceControls& controls() const = 0;
    // Sets the action of a button: toggleConnect, quickConfigureGo or
    // configureManuallyUi.
    virtual void setAction(Button& button, Action action) = 0;
};

}  // namespace tunnelry::platform
