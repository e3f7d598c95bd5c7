// The item sets handed to the authorization layer: the one right the
// program asks for, and the environment that carries the dialog's prompt
// and icon.
#pragma once

#include <cstring>
#include <string>

#include "platform/Authorization.h"

namespace tunnelry {

// Points rights at its single item, the right named rightName (no value).
inline void fillRights(platform::AuthorizationRights& rights, platform::AuthorizationItem& item,
                       const std::string& rightName)
{
    item = platform::AuthorizationItem{.name = rightName.c_str(), .valueLength = 0, .value = nullptr, .flags = 0};
    rights = platform::AuthorizationRights{.count = 1, .items = &item};
}

// Points environment at its two-item storage and fills it: "prompt" first,
// then "icon", each only when given. The values are the caller's texts, not
// copies, so they must live as long as the environment is used.
inline void fillEnvironment(platform::AuthorizationEnvironment& environment, platform::AuthorizationItem (&items)[2],
                            const char* icon, const char* prompt)
{
    environment.items = items;
    environment.count = 0;
    auto add = [&](const char* name, const char* value) {
        items[environment.count++] =
            platform::AuthorizationItem{.name = name, .valueLength = std::strlen(value), .value = value, .flags = 0};
    };
    if (prompt != nullptr)
        add("prompt", prompt);
    if (icon != nullptr)
        add("icon", icon);
}

}  // namespace tunnelry
