// The end of the program's run at the end of a lab test, with Qt: nothing
// of the run, OpenVPN included, outlives the test.
#pragma once

#include <chrono>

#include "TestSupport.h"

namespace tunnelry::test {

// Ends a run that is under way as quitting does, waits for Idle, and then
// past the controller's last poll of the interfaces.
inline void endRunOf(AppDelegate& app, std::chrono::milliseconds timeout)
{
    if (app.connectionState() != Idle)
        app.applicationWillTerminate();
    waitUntil([&app] { return app.connectionState() == Idle; }, timeout);
    waitUntil([] { return false; }, std::chrono::milliseconds(1100));  // the last poll
}

}  // namespace tunnelry::test
