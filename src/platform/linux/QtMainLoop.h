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

private:
    struct Target;
    std::shared_ptr<Target> target_;
};

}  // namespace tunnelry::platform
