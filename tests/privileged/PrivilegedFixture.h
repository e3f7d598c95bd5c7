// What the privileged subsystem's tests share: stub commands in a private
// folder, and the real window's controller built on the real Linux
// authorization layer in either of its modes: through the root helper
// (started by a stand-in elevation program that simply runs it as the same
// user, so neither root nor polkit is needed) or direct, with the commands
// as children of the test.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "app/MainInterfaceConnections.h"
#include "platform/linux/LinuxAuthorization.h"

namespace tunnelry::test {

inline const char* const kLaunchPrompt = "Allow Tunnelry to configure Network\n\n";

// The elevation program's stand-in: records its process id, which becomes
// the helper's, and runs its arguments.
inline std::string passThroughElevation(const fs::path& folder)
{
    return writeScript(folder / "elevate", "echo $$ > '" + (folder / "helper.pid").string() + "'\nexec \"$@\"");
}

enum class LayerMode { Helper, Direct };

inline void PrintTo(LayerMode mode, std::ostream* out)
{
    *out << (mode == LayerMode::Helper ? "Helper" : "Direct");
}

inline std::string modeName(const testing::TestParamInfo<LayerMode>& info)
{
    return testing::PrintToString(info.param);
}

// Table cases print as their name.
template <typename Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

inline std::unique_ptr<platform::Authorization> makeLayer(LayerMode mode, const fs::path& folder)
{
    if (mode == LayerMode::Direct)
        return std::make_unique<platform::DirectAuthorization>();
    return std::make_unique<platform::HelperAuthorization>(passThroughElevation(folder), TUNNELRY_HELPER_PATH);
}

// The real window and its controller, with the authorization layer given
// and the command search list of the test.
struct Controller {
    Controller(std::unique_ptr<platform::Authorization> layer, std::string commandSearchList,
               void (*exitProcess)(int) = &platform::exitNow)
    {
        platform.authorization = std::move(layer);
        Config config = testConfig(platform);
        config.commandSearchList = std::move(commandSearchList);
        platform::Platform bundle = platform.platform();
        bundle.exitProcess = exitProcess;
        app = connectMainInterface(window, config, bundle);
    }
    ~Controller() { app.reset(); }

    std::string logText() const { return app->logUi()->string(); }
    std::string standardOutput() const { return platform.standardOutput->text(); }
    std::string standardError() const { return platform.standardError->text(); }
    void clearOutputs()
    {
        (void)!::ftruncate(platform.standardOutput->fd(), 0);
        (void)!::ftruncate(platform.standardError->fd(), 0);
    }

    TestPlatform platform;
    platform::QtMainInterface window;
    std::unique_ptr<AppDelegate> app;
};

}  // namespace tunnelry::test
