// Runs a call once a window has been drawn on the screen for the first time.
#include "ui/qt/FirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>

namespace tunnelry::platform {

namespace {

// Qt paints a widget window while it handles the expose event and hands
// the picture to the display at once, so the call is queued behind it.
class ExposeWatch final : public QObject {
public:
    explicit ExposeWatch(std::function<void()> call) : call_(std::move(call)) {}

    void runOnce()
    {
        if (!call_)
            return;
        std::function<void()> call = std::move(call_);
        call_ = nullptr;
        deleteLater();
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(call));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isExposed())
                runOnce();
        }
        return false;
    }

private:
    std::function<void()> call_;
};

}  // namespace

void afterFirstPaint(QWidget& window, std::function<void()> call, std::chrono::milliseconds longest)
{
    QWindow* handle = window.windowHandle();
    if (handle == nullptr || handle->isExposed()) {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(call));
        return;
    }
    auto* watch = new ExposeWatch(std::move(call));
    watch->setParent(handle);
    handle->installEventFilter(watch);
    QTimer::singleShot(longest, watch, [watch] { watch->runOnce(); });
}

}  // namespace tunnelry::platform
