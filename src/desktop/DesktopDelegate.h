// The application's delegate with the desktop companion beside the
// controller: every delegate call goes to the controller unchanged, and the
// companion hears of the launch and of the end.
#pragma once

#include <functional>
#include <memory>

#include "app/AppDelegate.h"
#include "desktop/DesktopCompanion.h"
#include "desktop/LeakGuard.h"
#include "desktop/LockdownItem.h"
#include "desktop/NetworkChange.h"
#include "desktop/SleepResume.h"
#include "platform/MainInterface.h"

namespace tunnelry::platform {
class HelperAuthorization;
}

namespace tunnelry::desktop {

class DesktopDelegate final : public platform::ApplicationDelegate {
public:
    // afterLaunch, when given, runs once the launch has completed (the test
    // harness presses the button with it).
    DesktopDelegate(std::unique_ptr<AppDelegate> app, platform::MainInterface& mainInterface,
                    const platform::Platform& platform, std::function<void(AppDelegate&)> afterLaunch = {});
    ~DesktopDelegate() override;

    void applicationWillFinishLaunching() override { app_->applicationWillFinishLaunching(); }
    void applicationDidFinishLaunching() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override
    {
        return app_->applicationShouldTerminateAfterLastWindowClosed();
    }
    void applicationWillTerminate() override;

    AppDelegate& app() { return *app_; }
    DesktopCompanion& companion() { return *companion_; }

private:
    std::unique_ptr<AppDelegate> app_;
    std::unique_ptr<DesktopCompanion> companion_;
    std::unique_ptr<LeakGuard> guard_;
    std::unique_ptr<LockdownItem> lockdown_;
    std::unique_ptr<NetworkChange> networkChange_;
    std::unique_ptr<SleepResume> sleepResume_;
    std::function<void(AppDelegate&)> afterLaunch_;
    // The layer that relays OpenVPN's state to the companion, if it does.
    platform::HelperAuthorization* relayingLayer_ = nullptr;
};

// The controller connected to the main interface, with the companion.
std::unique_ptr<platform::ApplicationDelegate> withDesktop(std::unique_ptr<AppDelegate> app,
                                                           platform::MainInterface& mainInterface,
                                                           const platform::Platform& platform,
                                                           std::function<void(AppDelegate&)> afterLaunch = {});

}  // namespace tunnelry::desktop
