// The hand-over of a run's output from its own thread to the log view,
// which belongs to the main thread. The appends that wait for the main
// thread are carried over together as one append of their joined text, in
// the order in which they were handed over, so a slow view costs one append
// per turn of the main loop rather than one per chunk; and a run whose
// output comes faster than the main thread takes it waits, so that what
// waits stays within a bound, except while the main thread is itself
// blocked in a run, which it must never hold up. A run waits a short while
// at most for each append: a main thread held up elsewhere (a synchronous
// request, the end of the program) slows the run down but never stops it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Controls.h"
#include "platform/MainLoop.h"

namespace tunnelry {

class LogViewFeed {
public:
    // How much text may wait for the main thread before a run waits too.
    static constexpr std::size_t kWaitingLimit = 1 << 20;
    static constexpr std::chrono::milliseconds kLongestWait{250};

    explicit LogViewFeed(platform::MainLoop& mainLoop, std::size_t waitingLimit = kWaitingLimit);

    // From a thread other than the main thread: the text is appended to the
    // view on the main thread. Returns at once unless more than the limit
    // is waiting already, and then when the main thread has taken it.
    void handOver(std::shared_ptr<platform::TextView> view, std::string_view text);

    // While one lives, the main thread is blocked in a run of its own: no
    // run waits for it.
    class MainThreadBlocked {
    public:
        explicit MainThreadBlocked(LogViewFeed& feed);
        ~MainThreadBlocked();
        MainThreadBlocked(const MainThreadBlocked&) = delete;
        MainThreadBlocked& operator=(const MainThreadBlocked&) = delete;

    private:
        LogViewFeed& feed_;
    };

private:
    struct Batch {
        std::shared_ptr<platform::TextView> view;
        std::string text;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable taken;
        std::vector<Batch> waiting;
        std::size_t waitingBytes = 0;
        bool scheduled = false;
        int mainThreadBlocked = 0;
    };
    static void takeOver(State& state);

    platform::MainLoop& mainLoop_;
    std::size_t waitingLimit_;
    std::shared_ptr<State> state_;
};

}  // namespace tunnelry
