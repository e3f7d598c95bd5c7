// Weak stand-ins for the controller's delegate calls, which live in app/
// and are not part of this suite; the real definitions replace them
// wherever they are linked in.
#include "app/AppDelegate.h"

namespace tunnelry {

__attribute__((weak)) void AppDelegate::applicationWillFinishLaunching() {}
__attribute__((weak)) void AppDelegate::applicationDidFinishLaunching() {}
__attribute__((weak)) bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() { return true; }
__attribute__((weak)) void AppDelegate::applicationWillTerminate() {}

}  // namespace tunnelry
