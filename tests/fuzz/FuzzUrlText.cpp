// Percent-unescaping and the URL check, which every request's text passes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/TextParts.h"
#include "app/UrlText.h"

// Feeds arbitrary bytes to percentUnescapeUtf8 and isUrlText and aborts when an accepted result
// breaks a rule that must hold for it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto unescaped = tunnelry::percentUnescapeUtf8(text);
    if (unescaped) {
        // An escape such as %41 turns three characters into one, so the result cannot outgrow the
        // input.
        if (!tunnelry::isValidUtf8(*unescaped) || unescaped->size() > size)
            std::abort();
        if (text.find('%') == std::string_view::npos && *unescaped != text)
            std::abort();
    }
    if (tunnelry::isUrlText(text))
        for (unsigned char c : text)
            if (c <= ' ' || c >= 0x7F)
                std::abort();
    return 0;
}
