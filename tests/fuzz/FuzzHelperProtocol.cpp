// The root helper's message decoder: whatever a peer sends over the helper's
// socket is received and decoded; a request that decodes encodes back to the
// very bytes that were sent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "protocol/HelperProtocol.h"

namespace h = tunnelry::helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > h::kMaxMessageSize + 16)
        return 0;
    const std::string sent(reinterpret_cast<const char*>(data), size);

    // Through the socket kind that the helper's conversation uses.
    static const auto pair = [] {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            std::abort();
        return std::pair{fds[0], fds[1]};
    }();
    if (!sent.empty() && h::sendMessage(pair.first, sent)) {
        const auto received = h::receiveMessage(pair.second);
        if (!received || (sent.size() <= h::kMaxMessageSize && received->bytes != sent))
            std::abort();
    }

    if (const auto vector = h::decodeRunRequest(sent)) {
        if (vector->empty() || vector->size() > h::kMaxArguments + 1)
            std::abort();
        std::vector<const char*> arguments;
        for (std::size_t i = 1; i < vector->size(); ++i)
            arguments.push_back((*vector)[i].c_str());
        arguments.push_back(nullptr);
        if (h::encodeRunRequest((*vector)[0].c_str(), arguments.data()) != sent)
            std::abort();
    }
    if (const auto status = h::decodeStatus(sent))
        if (h::encodeStatus(*status) != sent)
            std::abort();
    return 0;
}
