// The main thread's run loop and the program's threads.
#pragma once

#include <chrono>
#include <functional>

namespace tunnelry::platform {

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // A one-shot call on the main run loop after the delay.
    virtual void performAfterDelay(std::chrono::milliseconds delay, std::function<void()> call) = 0;
    // Hands a call to the main run loop and returns at once; calls run in the
    // order in which they were handed over.
    virtual void performOnMainThread(std::function<void()> call) = 0;
    // Runs the call on a new background thread.
    virtual void performInBackground(std::function<void()> call) = 0;
    virtual bool isMainThread() const = 0;
};

}  // namespace tunnelry::platform
