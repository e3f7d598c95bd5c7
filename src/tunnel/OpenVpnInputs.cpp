// What Tunnelry hands to OpenVPN from the window, and the checks on it.
#include "tunnel/OpenVpnInputs.h"

#include <algorithm>

#include "app/AtomicFile.h"

namespace tunnelry {

namespace {

bool isAllDigits(const std::string& text)
{
    // all_of is true for an empty range, so without the first test a name like ".x" would pass on
    // its empty prefix.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string credentialsText(const std::string& username, const std::string& password)
{
    return username + "\n" + password;
}

bool readsAsOpenVpnOption(const std::string& argument)
{
    return !argument.empty() && argument.front() == '-';
}

bool fitsCredentialsFile(const std::string& username, const std::string& password)
{
    // With the user name "ann\nx", credentialsText would put "x" on line two, where the password
    // belongs.
    return username.find('\n') == std::string::npos && password.find('\n') == std::string::npos;
}

std::optional<std::string> connectionRefusal(const std::string& server, const std::string& username,
                                             const std::string& password)
{
    // When both checks fail, only the server's message is returned.
    if (readsAsOpenVpnOption(server))
        return "Not connecting: the server " + server + " begins with \"-\", which OpenVPN would read as an option";
    if (!fitsCredentialsFile(username, password))
        return "Not connecting: the user name or the password holds a line feed, which the credentials file "
               "cannot carry";
    return std::nullopt;
}

bool isCredentialsFileName(const std::string& name)
{
    if (isAllDigits(name))
        return true;
    const std::size_t dot = name.find('.');
    // For "123.x" the dot is at 3, so "123" must be all digits and isPartialFileName must accept
    // the full name for it. removeStaleCredentialsFiles deletes whatever passes here.
    return dot != std::string::npos && isAllDigits(name.substr(0, dot)) && isPartialFileName(name, name.substr(0, dot));
}

}  // namespace tunnelry
