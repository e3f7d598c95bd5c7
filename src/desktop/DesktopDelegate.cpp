// The delegate that adds the desktop companion to the controller.
#include "desktop/DesktopDelegate.h"

#include <QPushButton>

#include "ui/qt/QtControls.h"
#include "ui/qt/QtMainInterface.h"

namespace tunnelry::desktop {

DesktopDelegate::DesktopDelegate(std::unique_ptr<AppDelegate> app, platform::MainInterface& mainInterface,
                                 const platform::Platform& platform, std::function<void(AppDelegate&)> afterLaunch)
    : app_(std::move(app)), afterLaunch_(std::move(afterLaunch))
{
    auto* qtInterface = dynamic_cast<platform::QtMainInterface*>(&mainInterface);
    auto* button = dynamic_cast<platform::QtButton*>(mainInterface.controls().toggleConnect.get());
    companion_ = std::make_unique<DesktopCompanion>(*app_, qtInterface ? qtInterface->windowWidget() : nullptr,
                                                    button ? button->button() : nullptr, platform.log,
                                                    dnsCommandBesideExecutable());
    companion_->watchRequests(platform.urlLoader);
}

DesktopDelegate::~DesktopDelegate()
{
    // The companion watches the controller: it goes first.
    companion_.reset();
}

void DesktopDelegate::applicationDidFinishLaunching()
{
    app_->applicationDidFinishLaunching();
    companion_->launched();
    if (afterLaunch_)
        afterLaunch_(*app_);
}

void DesktopDelegate::applicationWillTerminate()
{
    companion_->quitting();
    app_->applicationWillTerminate();
    companion_->ended();
}

std::unique_ptr<platform::ApplicationDelegate> withDesktop(std::unique_ptr<AppDelegate> app,
                                                           platform::MainInterface& mainInterface,
                                                           const platform::Platform& platform,
                                                           std::function<void(AppDelegate&)> afterLaunch)
{
    return std::make_unique<DesktopDelegate>(std::move(app), mainInterface, platform, std::move(afterLaunch));
}

}  // namespace tunnelry::desktop
