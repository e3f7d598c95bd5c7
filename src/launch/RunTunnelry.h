// Starts Tunnelry with the given built-in values: the platform's application
// main, with the main interface connected to the controller.
#pragma once

#include <functional>
#include <string>

#include "app/Config.h"
#include "app/MainInterfaceConnections.h"
#include "desktop/DesktopDelegate.h"
#include "platform/ApplicationMain.h"

namespace tunnelry {

// afterLaunch, for the test harness only, runs once the launch has completed.
inline int runTunnelry(int argc, char** argv, const Config& config, const std::string& applicationName = "Tunnelry",
                       const std::function<void(AppDelegate&)>& afterLaunch = {})
{
    const platform::PlatformSettings settings{
        .applicationName = applicationName,
        .caBundle = config.caBundle,
        .elevationProgram = config.elevationProgram,
    };
    return platform::applicationMain(
        argc, argv, settings,
        [&config, &afterLaunch](platform::MainInterface& mainInterface,
                  const platform::Platform& platform) -> std::unique_ptr<platform::ApplicationDelegate> {
            // The tray, the notifications and the name-server restore
            // stand beside the controller and only watch it.
            return desktop::withDesktop(connectMainInterface(mainInterface, config, platform), mainInterface,
                                        platform, afterLaunch);
        });
}

}  // namespace tunnelry
