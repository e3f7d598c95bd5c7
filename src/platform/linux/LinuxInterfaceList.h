// The system's network interface names on Linux, from if_nameindex().
#pragma once

#include "platform/InterfaceList.h"

namespace tunnelry::platform {

class LinuxInterfaceList : public InterfaceList {
public:
    // In interface index order; the system's list is freed before returning.
    std::optional<std::vector<std::string>> copyInterfaceNames() override;
};

}  // namespace tunnelry::platform
