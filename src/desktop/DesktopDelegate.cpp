// The delegate that adds the desktop companion to the controller.
#include "desktop/DesktopDelegate.h"

#include <QPushButton>

#include "platform/linux/LinuxAuthorization.h"
#include "ui/qt/QtControls.h"
#include "ui/qt/QtMainInterface.h"

namespace tunnelry::desktop {

// Builds the helpers that stand around the controller and wires them together, then passes launch
// and termination to them in a fixed order. State changes reach the companion, which hands them to
// the guard through two callbacks; OpenVPN's relayed states take the same path when a helper
// exists. The callbacks hold raw pointers, so the destructor unhooks them before their targets go.
// Launch runs the controller first, while termination wraps it between quitting() and ended().
DesktopDelegate::DesktopDelegate(std::unique_ptr<AppDelegate> app, platform::MainInterface& mainInterface,
                                 const platform::Platform& platform, std::function<void(AppDelegate&)> afterLaunch)
    : app_(std::move(app)), afterLaunch_(std::move(afterLaunch))
{
    auto* qtInterface = dynamic_cast<platform::QtMainInterface*>(&mainInterface);
    auto* button = dynamic_cast<platform::QtButton*>(mainInterface.controls().toggleConnect.get());
    companion_ = std::make_unique<DesktopCompanion>(*app_, qtInterface ? qtInterface->windowWidget() : nullptr,
                                                    button ? button->button() : nullptr, platform.log,
                                                    dnsCommandBesideExecutable());
    guard_ = std::make_unique<LeakGuard>(*app_, button ? button->button() : nullptr, guardCommandBesideExecutable(),
                                         lockdownFileBesideSettings());
    // Without a button the guard hears no click, but this call still lets its watch() put the
    // guard up once it finds the state Connecting.
    companion_->stateTold = [guard = guard_.get()] { guard->stateChanged(); };
    companion_->restoreTold = [guard = guard_.get()](bool restoring) { guard->openVpnRestoring(restoring); };
    // The helper relays OpenVPN's state; as root there is no helper, and
    // the companion reads OpenVPN's restarts from its output.
    relayingLayer_ = dynamic_cast<platform::HelperAuthorization*>(&platform.authorization);
    if (relayingLayer_)
        relayingLayer_->observeOpenVpnStates(
            [companion = companion_.get()](helper::OpenVpnState state) { companion->openVpnStateRelayed(state); });
    lockdown_ = std::make_unique<LockdownItem>(*companion_, *guard_);
    networkChange_ = std::make_unique<NetworkChange>(*app_, killallOfTheRootSide());
    sleepResume_ = std::make_unique<SleepResume>(*app_, killallOfTheRootSide());
    companion_->watchRequests(platform.urlLoader);
}

DesktopDelegate::~DesktopDelegate()
{
    // Replaces the observer that holds a raw companion pointer, before the companion is destroyed.
    if (relayingLayer_)
        relayingLayer_->observeOpenVpnStates({});
    // The companion and the guard watch the controller: they go first.
    sleepResume_.reset();
    networkChange_.reset();
    // Built on references to the companion and the guard, so it goes before both.
    lockdown_.reset();
    companion_->stateTold = {};
    companion_->restoreTold = {};
    guard_.reset();
    companion_.reset();
}

void DesktopDelegate::applicationDidFinishLaunching()
{
    // The guard's launched() runs its command through the controller, and it ignores presses until
    // then, so afterLaunch comes last.
    app_->applicationDidFinishLaunching();
    companion_->launched();
    guard_->launched();
    if (afterLaunch_)
        afterLaunch_(*app_);
}

void DesktopDelegate::applicationWillTerminate()
{
    // Both are marked as quitting first, so that an Idle state reached during the controller's
    // termination is not handled by the guard as a run's end; its ended() then takes the guard
    // down.
    companion_->quitting();
    guard_->quitting();
    app_->applicationWillTerminate();
    companion_->ended();
    guard_->ended();
}

std::unique_ptr<platform::ApplicationDelegate> withDesktop(std::unique_ptr<AppDelegate> app,
                                                           platform::MainInterface& mainInterface,
                                                           const platform::Platform& platform,
                                                           std::function<void(AppDelegate&)> afterLaunch)
{
    return std::make_unique<DesktopDelegate>(std::move(app), mainInterface, platform, std::move(afterLaunch));
}

}  // namespace tunnelry::desktop
