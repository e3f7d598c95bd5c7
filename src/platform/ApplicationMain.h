// The platform's application main: creates the application, loads the main
// interface, hands it to the loader, which connects it to the delegate, and
// runs the event loop until the program ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Application.h"
#include "platform/MainInterface.h"
#include "platform/Platform.h"

namespace tunnelry::platform {

// What the platform's own services need to know of this build.
struct PlatformSettings {
    std::string applicationName;   // system log ident, settings and secret service names
    std::string caBundle;          // URL loader: empty for the system trust store
    std::string elevationProgram;  // starts the root helper when not root
};

using DelegateLoader =
    std::function<std::unique_ptr<ApplicationDelegate>(MainInterface& mainInterface, const Platform& platform)>;

int applicationMain(int argc, char** argv, const PlatformSettings& settings, const DelegateLoader& loader);

}  // namespace tunnelry::platform
