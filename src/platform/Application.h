// The application's life cycle as the platform drives it: the delegate calls
// and the open-URL event.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tunnelry::platform {

using FourCharCode = std::uint32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5])
{
    return (FourCharCode(std::uint8_t(code[0])) << 24) | (FourCharCode(std::uint8_t(code[1])) << 16) |
           (FourCharCode(std::uint8_t(code[2])) << 8) | FourCharCode(std::uint8_t(code[3]));
}

inline constexpr FourCharCode kInternetEventClass = fourCharCode("GURL");
inline constexpr FourCharCode kAEGetURL = fourCharCode("GURL");
inline constexpr FourCharCode keyDirectObject = fourCharCode("----");

// An event delivered by the platform; for an open-URL event the direct
// object is the link's text.
struct AppleEvent {
    FourCharCode eventClass = 0;
    FourCharCode eventID = 0;
    std::string directObject;

    std::string paramDescriptorForKeyword(FourCharCode keyword) const
    {
        return keyword == keyDirectObject ? directObject : std::string();
    }
};

using AppleEventHandler = std::function<void(const AppleEvent& event, AppleEvent* replyEvent)>;

class EventManager {
public:
    virtual ~EventManager() = default;
    virtual void setEventHandler(AppleEventHandler handler, FourCharCode eventClass, FourCharCode eventID) = 0;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching() = 0;
    virtual void applicationDidFinishLaunching() = 0;
    virtual bool applicationShouldTerminateAfterLastWindowClosed() = 0;
    virtual void applicationWillTerminate() = 0;
};

}  // namespace tunnelry::platform
