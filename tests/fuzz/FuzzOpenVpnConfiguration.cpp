// The root helper's reader of the user's OpenVPN configuration: whatever it
// accepts re-emits to a text that it reads back to the very same directives,
// whose re-emission is that text again, with every line short enough for
// OpenVPN to read whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/OpenVpnConfiguration.h"

namespace h = tunnelry::helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const h::OwnFiles own{.script = "/usr/libexec/tunnelry/tunnelry-dns", .ca = "/usr/share/tunnelry/provider-ca.pem"};
    const auto read = h::readConfiguration(text, own);
    if (const auto* refusal = std::get_if<h::ConfigurationRefusal>(&read)) {
        const std::string line = h::refusalLine(*refusal);
        if (line.find('\n') != std::string::npos || line.find('\0') != std::string::npos)
            std::abort();
        return 0;
    }
    const auto& directives = std::get<std::vector<h::Directive>>(read);
    const std::string emitted = h::emittedConfiguration(directives);
    for (std::size_t start = 0; start < emitted.size();) {
        const std::size_t feed = emitted.find('\n', start);
        if (feed == std::string::npos || feed - start > h::kMaxLineBytes)
            std::abort();
        start = feed + 1;
    }
    const auto again = h::readConfiguration(emitted, own);
    const auto* same = std::get_if<std::vector<h::Directive>>(&again);
    if (same == nullptr || *same != directives || h::emittedConfiguration(*same) != emitted)
        std::abort();
    return 0;
}
