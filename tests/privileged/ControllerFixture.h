// A controller built on the real Linux authorization layer, in either of its
// modes: through the root helper (started by a stub elevation program that
// simply runs it as the same user, so no root and no polkit are needed) or
// direct, with the commands as children of the test. Standard output and
// standard error are files of the test's own.
#pragma once

#include <fcntl.h>

#include <memory>
#include <string>

#include "TestDoubles.h"
#include "platform/linux/LinuxAuthorization.h"

namespace tunnelry::test {

enum class LayerMode { Helper, Direct };

inline std::string modeName(const testing::TestParamInfo<LayerMode>& info)
{
    return info.param == LayerMode::Helper ? "Helper" : "Direct";
}

inline const char* const kLaunchPrompt = "Allow Tunnelry to configure Network\n\n";

class Controller {
public:
    Controller(const TempFolder& folder, std::unique_ptr<platform::Authorization> authorization,
               std::string commandSearchList)
        : authorization_(std::move(authorization)),
          stdoutPath_(folder / "stdout"),
          stderrPath_(folder / "stderr"),
          stdout_(::open(stdoutPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600)),
          stderr_(::open(stderrPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600)),
          platform_{log, mainLoop, settings_, secrets_, urlLoader_, alert_, *authorization_, interfaces_,
                    folders_, clock_, events_, stdout_, stderr_},
          delegate(makeConfig(std::move(commandSearchList)), platform_)
    {
        delegate.setLogUi(logView);
    }
    ~Controller()
    {
        ::close(stdout_);
        ::close(stderr_);
    }

    // Empties the standard output and error files.
    void clearOutputs()
    {
        (void)!::ftruncate(stdout_, 0);
        (void)!::ftruncate(stderr_, 0);
    }
    std::string standardOutput() const { return readFile(stdoutPath_); }
    std::string standardError() const { return readFile(stderrPath_); }
    platform::Authorization& authorization() { return *authorization_; }

    static Config makeConfig(std::string commandSearchList)
    {
        Config config;
        config.authorizationRightName = "org.tunnelry.client.configure-network";
        config.commandSearchList = std::move(commandSearchList);
        return config;
    }

    RecordingLog log;
    QueuedMainLoop mainLoop;
    std::shared_ptr<PlainTextView> logView = std::make_shared<PlainTextView>();

private:
    std::unique_ptr<platform::Authorization> authorization_;
    std::string stdoutPath_;
    std::string stderrPath_;
    int stdout_;
    int stderr_;
    NullSettings settings_;
    NullSecrets secrets_;
    NullUrlLoader urlLoader_;
    NullAlert alert_;
    NullInterfaces interfaces_;
    NullFolders folders_;
    NullClock clock_;
    NullEvents events_;
    platform::Platform platform_;

public:
    AppDelegate delegate;
};

// The elevation program stand-in: records its process id (which becomes the
// helper's) and runs its arguments.
inline std::string passThroughElevation(const TempFolder& folder)
{
    return folder.script("elevate", "echo $$ > '" + (folder / "helper.pid") + "'\nexec \"$@\"");
}

inline std::unique_ptr<platform::Authorization> makeLayer(LayerMode mode, const TempFolder& folder)
{
    if (mode == LayerMode::Direct)
        return std::make_unique<platform::DirectAuthorization>();
    return std::make_unique<platform::HelperAuthorization>(passThroughElevation(folder), TUNNELRY_HELPER_PATH);
}

}  // namespace tunnelry::test
