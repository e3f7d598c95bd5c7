// The account reply of the provisioning service: the user name on line 0,
// the password on line 1, lines split at "\n" only. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnelry {

struct Account {
    std::string username;
    std::string password;
};

struct AccountReply {
    // The body as text: the body itself, or "" when it is not UTF-8.
    std::string text;
    // None for no account: an empty or non-UTF-8 body, or a text without a
    // second line. Further lines are ignored; a carriage return stays.
    std::optional<Account> account;
};

AccountReply splitAccountReply(std::string_view body);

}  // namespace tunnelry
