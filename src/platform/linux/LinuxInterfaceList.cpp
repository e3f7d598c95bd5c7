// The system's network interface names on Linux, from if_nameindex().
#include "platform/linux/LinuxInterfaceList.h"

#include <algorithm>
#include <memory>

#include <net/if.h>

namespace tunnelry::platform {

namespace {

// if_nameindex names both the call and its record, hence "struct".
struct NameIndexFree {
    void operator()(struct if_nameindex* list) const { ::if_freenameindex(list); }
};

}  // namespace

std::optional<std::vector<std::string>> LinuxInterfaceList::copyInterfaceNames()
{
    const std::unique_ptr<struct if_nameindex, NameIndexFree> list(::if_nameindex());
    if (!list)
        return std::nullopt;

    std::vector<const struct if_nameindex*> entries;
    for (const struct if_nameindex* entry = list.get(); entry->if_index != 0 || entry->if_name != nullptr; ++entry)
        entries.push_back(entry);
    // glibc usually answers in index order already; the sort makes it so.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const struct if_nameindex* a, const struct if_nameindex* b) { return a->if_index < b->if_index; });

    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const struct if_nameindex* entry : entries)
        names.emplace_back(entry->if_name);
    return names;
}

}  // namespace tunnelry::platform
