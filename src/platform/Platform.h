// The bundle of platform services that the controller is built with. The
// program gets the Linux implementations; a test swaps the seams it needs.
#pragma once

#include <cstdio>

#include <unistd.h>

#include "platform/Alert.h"
#include "platform/Application.h"
#include "platform/Authorization.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/InterfaceList.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"
#include "platform/UrlLoader.h"

namespace tunnelry::platform {

// The platform's exit: standard streams flushed, no handlers run, so that it
// may be called from any thread while the window is up.
[[noreturn]] inline void exitNow(int status)
{
    std::fflush(nullptr);
    ::_exit(status);
}

struct Platform {
    Log& log;
    MainLoop& mainLoop;
    SettingsStore& settings;
    SecretStore& secrets;
    UrlLoader& urlLoader;
    Alert& alert;
    Authorization& authorization;
    InterfaceList& interfaces;
    Folders& folders;
    Clock& clock;
    EventManager& eventManager;
    int standardOutput = 1;  // where privileged commands' output is relayed
    int standardError = 2;   // usage text and lookup failures
    // Ends the process at once with the status (the platform's exit).
    void (*exitProcess)(int status) = &exitNow;
};

}  // namespace tunnelry::platform
