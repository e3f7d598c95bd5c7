// Splitting the account reply.
#include "provisioning/AccountReply.h"

#include "app/TextParts.h"

namespace tunnelry {

AccountReply splitAccountReply(std::string_view body)
{
    if (!isValidUtf8(body))
        return AccountReply{};
    // The text is kept even when no account is found, since requestAccount stores it before it
    // looks at the account.
    AccountReply reply{std::string(body), std::nullopt};
    const std::vector<std::string_view> lines = splitText(body, "\n");
    if (lines.size() >= 2)
        reply.account = Account{std::string(lines[0]), std::string(lines[1])};
    return reply;
}

}  // namespace tunnelry
