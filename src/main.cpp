// Tunnelry's entry point: hands its arguments to the platform's application main.
#include "app/Config.h"
#include "app/MainInterfaceConnections.h"
#include "platform/ApplicationMain.h"

int main(int argc, char** argv)
{
    const tunnelry::Config config = tunnelry::Config::builtIn();
    const tunnelry::platform::PlatformSettings settings{
        .applicationName = "Tunnelry",
        .caBundle = config.caBundle,
        .elevationProgram = config.elevationProgram,
    };
    return tunnelry::platform::applicationMain(
        argc, argv, settings,
        [&config](tunnelry::platform::MainInterface& mainInterface, const tunnelry::platform::Platform& platform)
            -> std::unique_ptr<tunnelry::platform::ApplicationDelegate> {
            return tunnelry::connectMainInterface(mainInterface, config, platform);
        });
}
