// The hand-over of a run's output to the log view on the main thread.
#include "app/LogViewFeed.h"

#include <utility>

namespace tunnelry {

LogViewFeed::LogViewFeed(platform::MainLoop& mainLoop, std::size_t waitingLimit)
    : mainLoop_(mainLoop), waitingLimit_(waitingLimit), state_(std::make_shared<State>())
{
}

void LogViewFeed::handOver(std::shared_ptr<platform::TextView> view, std::string_view text)
{
    std::unique_lock lock(state_->mutex);
    state_->taken.wait_for(lock, kLongestWait, [this] {
        return state_->waitingBytes <= waitingLimit_ || state_->mainThreadBlocked > 0;
    });
    // The view's text gains a line feed and the chunk: joined here, so that
    // what waits is one text per view, and its append one insertion.
    if (state_->waiting.empty() || state_->waiting.back().view != view) {
        state_->waiting.push_back(Batch{std::move(view), {}});
        // Every batch asks for memory of one size, which the allocator maps
        // for it and gives back whole, rather than keeping blocks of every
        // size that the batches happen to reach.
        state_->waiting.back().text.reserve(waitingLimit_ + text.size() + 1);
    }
    std::string& joined = state_->waiting.back().text;
    joined += '\n';
    joined += text;
    state_->waitingBytes += text.size() + 1;
    if (state_->scheduled)
        return;
    state_->scheduled = true;
    lock.unlock();
    mainLoop_.performOnMainThread([state = state_] { takeOver(*state); });
}

void LogViewFeed::takeOver(State& state)
{
    std::vector<Batch> batches;
    {
        std::scoped_lock lock(state.mutex);
        batches.swap(state.waiting);
        state.waitingBytes = 0;
        state.scheduled = false;
    }
    state.taken.notify_all();
    for (Batch& batch : batches) {
        if (batch.view == nullptr)
            continue;
        try {
            batch.view->appendString(batch.text);
        } catch (...) {
            // A failed update of the view does not stop the relay.
        }
        // Given back at once: the next batch must not find this one's memory taken.
        std::string().swap(batch.text);
    }
}

LogViewFeed::MainThreadBlocked::MainThreadBlocked(LogViewFeed& feed) : feed_(feed)
{
    {
        std::scoped_lock lock(feed_.state_->mutex);
        ++feed_.state_->mainThreadBlocked;
    }
    feed_.state_->taken.notify_all();
}

LogViewFeed::MainThreadBlocked::~MainThreadBlocked()
{
    std::scoped_lock lock(feed_.state_->mutex);
    --feed_.state_->mainThreadBlocked;
}

}  // namespace tunnelry
