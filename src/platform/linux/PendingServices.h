// Stand-ins for the platform services whose Linux implementations are not
// part of the program yet.
#pragma once

#include <net/if.h>

#include "platform/Authorization.h"
#include "platform/InterfaceList.h"

namespace tunnelry::platform {

class PendingInterfaceList final : public InterfaceList {
public:
    std::optional<std::vector<std::string>> copyInterfaceNames() override { return std::vector<std::string>{}; }
};

class PendingAuthorization final : public Authorization {
public:
    OSStatus create(const AuthorizationRights*, const AuthorizationEnvironment*, std::uint32_t,
                    AuthorizationRef&) override
    {
        return errAuthorizationInternal;
    }
    void waitForChildren() override {}
};

}  // namespace tunnelry::platform
