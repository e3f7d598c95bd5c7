// The main run loop on Qt's event loop, and background threads.
#include "platform/linux/QtMainLoop.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tunnelry::platform {

// The object that calls are queued to. The end of the program waits for the
// background calls (waitForBackgroundCalls) before the loop goes; the lock
// keeps a hand-over and the loop's own end from overlapping.
struct QtMainLoop::Target {
    std::mutex mutex;
    QObject* context = nullptr;
};

// The background calls still running, so that the end of the program can
// wait for them before it takes down what they use.
struct QtMainLoop::Background {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

QtMainLoop::QtMainLoop() : target_(std::make_shared<Target>()), background_(std::make_shared<Background>())
{
    target_->context = new QObject;
}

QtMainLoop::~QtMainLoop()
{
    std::scoped_lock lock(target_->mutex);
    delete target_->context;
    target_->context = nullptr;
}

void QtMainLoop::performAfterDelay(std::chrono::milliseconds delay, std::function<void()> call)
{
    QTimer::singleShot(delay, target_->context, std::move(call));
}

void QtMainLoop::performOnMainThread(std::function<void()> call)
{
    std::scoped_lock lock(target_->mutex);
    if (target_->context)
        QMetaObject::invokeMethod(target_->context, std::move(call), Qt::QueuedConnection);
}

void QtMainLoop::performInBackground(std::function<void()> call)
{
    {
        std::scoped_lock lock(background_->mutex);
        ++background_->running;
    }
    std::thread([background = background_, call = std::move(call)] {
        call();
        std::scoped_lock lock(background->mutex);
        --background->running;
        background->ended.notify_all();
    }).detach();
}

bool QtMainLoop::waitForBackgroundCalls(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(background_->mutex);
    return background_->ended.wait_for(lock, timeout, [this] { return background_->running == 0; });
}

bool QtMainLoop::isMainThread() const
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace tunnelry::platform
