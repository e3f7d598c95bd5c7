// The list of the system's network interface names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tunnelry::platform {

class InterfaceList {
public:
    virtual ~InterfaceList() = default;
    // A fresh read at every call, in the system's order; none when the list
    // cannot be had. Nothing is kept between calls.
    virtual std::optional<std::vector<std::string>> copyInterfaceNames() = 0;
};

}  // namespace tunnelry::platform
