// The event manager.
#include "platform/linux/LinuxEventManager.h"

namespace tunnelry::platform {

// Keeps one handler for each pair of event class and event ID, a later registration replacing the
// earlier, and passes a link to the open-URL handler within the caller's own call, dropping the
// reply.
void LinuxEventManager::setEventHandler(AppleEventHandler handler, FourCharCode eventClass, FourCharCode eventID)
{
    handlers_[{eventClass, eventID}] = std::move(handler);
}

bool LinuxEventManager::deliverOpenUrl(const std::string& link)
{
    const auto found = handlers_.find({kInternetEventClass, kAEGetURL});
    if (found == handlers_.end())
        return false;
    const AppleEvent event{.eventClass = kInternetEventClass, .eventID = kAEGetURL, .directObject = link};
    AppleEvent reply{};
    found->second(event, &reply);
    return true;
}

}  // namespace tunnelry::platform
