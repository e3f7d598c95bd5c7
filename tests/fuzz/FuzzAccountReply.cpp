// The account reply of the provisioning service.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "provisioning/AccountReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const tunnelry::AccountReply reply = tunnelry::splitAccountReply(body);
    if (!reply.text.empty() && reply.text != body)
        std::abort();
    if (reply.account) {
        // Line 0 and line 1 of the text, as they stand in it.
        const std::string lines = reply.account->username + "\n" + reply.account->password;
        if (reply.account->username.find('\n') != std::string::npos ||
            reply.account->password.find('\n') != std::string::npos || reply.text.rfind(lines, 0) != 0)
            std::abort();
    }
    return 0;
}
