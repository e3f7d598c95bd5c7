// The root side's reader of OpenVPN's management lines: any bytes, cut
// anywhere, give only bounded lines without line feeds, and a state only
// from a line that names one; a state message decodes only to what encodes
// back to the very bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/OpenVpnState.h"

namespace h = tunnelry::helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    h::ManagementLineReader reader;
    // Cut where the first byte says, as reads from a socket cut the stream.
    const std::size_t cut = size == 0 ? 0 : data[0] % size;
    for (const std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)})
        for (const std::string& line : reader.take(piece)) {
            if (line.size() > h::ManagementLineReader::kMaxLine || line.find('\n') != std::string::npos)
                std::abort();
            if (const auto state = h::stateOfLine(line))
                if (line.find(h::stateName(*state)) == std::string::npos)
                    std::abort();
        }
    const std::string message(bytes);
    if (const auto state = h::decodeStateMessage(message))
        if (h::encodeStateMessage(*state) != message)
            std::abort();
    return 0;
}
