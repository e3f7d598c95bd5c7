// Runs a call once a window has been drawn on the screen for the first time.
// The launch blocks the main thread (the rights' dialog, the server list):
// started before the window's first expose, it would leave a mapped window
// that nothing has drawn, black until the launch is over.
#pragma once

#include <chrono>
#include <functional>

class QWidget;

namespace tunnelry::platform {

// The window must be shown already. The call runs from the event loop right
// after the first expose has been painted, or after the given time when no
// expose comes (no display that maps it, say); never twice.
void afterFirstPaint(QWidget& window, std::function<void()> call,
                     std::chrono::milliseconds longest = std::chrono::seconds(3));

}  // namespace tunnelry::platform
