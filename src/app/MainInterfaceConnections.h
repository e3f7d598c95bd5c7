// The connections of the main interface: each control to its outlet, the
// three buttons to their actions.
#pragma once

#include <memory>

#include "app/AppDelegate.h"
#include "platform/MainInterface.h"

namespace tunnelry {

std::unique_ptr<AppDelegate> connectMainInterface(platform::MainInterface& mainInterface, Config config,
                                                  const platform::Platform& platform);

}  // namespace tunnelry
