// A modal alert with a message and one button.
#pragma once

#include <string>

namespace tunnelry::platform {

class Alert {
public:
    virtual ~Alert() = default;
    // Returns when the user has dismissed the alert.
    virtual void runModal(const std::string& messageText, const std::string& buttonTitle) = 0;
};

}  // namespace tunnelry::platform
