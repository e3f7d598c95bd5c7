// The driver tools' property-list reader, on whatever Info.plist a driver
// bundle carries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/tools/KextTool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    if (const auto executable = tunnelry::kext::bundleExecutableFromPlist(xml))
        if (executable->size() >= size)
            std::abort();
    return 0;
}
