// The main run loop on Qt's event loop, and background threads.
#pragma once

#include <memory>

#include "platform/MainLoop.h"

namespace tunnelry::platform {

class QtMainLoop final : public MainLoop {
public:
    QtMainLoop();  // on the main thread, with the application object made
    ~QtMainLoop() override;
    void performAfterDelay(std::chrono::milliseconds delay, std::function<void()> call) override;
    void performOnMainThread(std::function<void()> call) override;
    void performInBackground(std::function<void()> call) override;
    bool isMainThread() const override;

    // Waits until every call started with performInBackground has returned,
    // at most for the timeout; false when one still runs.
    bool waitForBackgroundCalls(std::chrono::milliseconds timeout);

private:
    struct Target;
    struct Background;
    std::shared_ptr<Target> target_;
    std::shared_ptr<Background> background_;
};

}  // namespace tunnelry::platform
