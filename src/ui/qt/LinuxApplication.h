// The application main on Qt Widgets.
#pragma once

#include <QApplication>
#include <memory>

#include "platform/ApplicationMain.h"

namespace tunnelry::platform {

// Ties the delegate to the application's life cycle: closing the last window
// ends the program when the delegate says so, and the termination handler
// runs when the event loop is about to end. The ties last as long as the
// returned object.
std::unique_ptr<QObject> connectLifeCycle(QApplication& app, ApplicationDelegate& delegate);

}  // namespace tunnelry::platform
