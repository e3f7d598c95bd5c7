// The main interface loaded from MainWindow.ui, each control wrapped under
// its outlet name.
#pragma once

#include <memory>

#include "platform/MainInterface.h"

class QWidget;

namespace tunnelry::platform {

class QtMainInterface final : public MainInterface {
public:
    QtMainInterface();
    ~QtMainInterface() override;
    const MainInterfaceControls& controls() const override { return controls_; }
    void setAction(Button& button, Action action) override;
    QWidget* windowWidget() const { return window_.get(); }

private:
    std::unique_ptr<QWidget> window_;
    MainInterfaceControls controls_;
};

}  // namespace tunnelry::platform
