// The main run loop on Qt's event loop, and background threads.
#include "platform/linux/QtMainLoop.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <mutex>
#include <thread>

namespace tunnelry::platform {

// The object that calls are queued to. A background thread may still hand a
// call over after the loop has gone (at the very end of the program): the
// shared target lets it find that out instead of touching a deleted object.
struct QtMainLoop::Target {
    std::mutex mutex;
    QObject* context = nullptr;
};

QtMainLoop::QtMainLoop() : target_(std::make_shared<Target>())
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
    std::thread(std::move(call)).detach();
}

bool QtMainLoop::isMainThread() const
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace tunnelry::platform
