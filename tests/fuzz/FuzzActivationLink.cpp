// The activation link, as any program on the desktop may hand it over.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "provisioning/ActivationLinkParse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = tunnelry::parseActivationLink(text);
    if (const auto* link = std::get_if<tunnelry::ActivationLink>(&parsed)) {
        // The code ends at the first "&"; nothing is decoded, so neither
        // part is longer than the text.
        if (link->code.find('&') != std::string::npos || link->code.size() + link->shortServerName.size() >= size + 1)
            std::abort();
    }
    return 0;
}
