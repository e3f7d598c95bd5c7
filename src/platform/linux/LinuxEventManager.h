// The event manager: holds the registered open-URL handler and delivers the
// links that the application main receives.
#pragma once

#include <map>
#include <utility>

#include "platform/Application.h"

namespace tunnelry::platform {

class LinuxEventManager final : public EventManager {
public:
    void setEventHandler(AppleEventHandler handler, FourCharCode eventClass, FourCharCode eventID) override;
    // Delivers an open-URL event with the link as its direct object; false
    // when no handler is registered for it.
    bool deliverOpenUrl(const std::string& link);

private:
    std::map<std::pair<FourCharCode, FourCharCode>, AppleEventHandler> handlers_;
};

}  // namespace tunnelry::platform
