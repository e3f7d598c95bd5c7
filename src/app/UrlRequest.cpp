// The one way the controller asks the provisioning service for something.
#include "app/AppDelegate.h"

#include "app/UrlText.h"

namespace tunnelry {

std::optional<std::string> AppDelegate::sendSynchronousRequest(const std::string& urlText) const
{
    // The whole text is unescaped before the URL is made, so an escape in a
    // query value reaches the service as the character it names. A text that
    // cannot be unescaped, or that is then no URL, is never requested.
    const std::optional<std::string> unescaped = percentUnescapeUtf8(urlText);
    if (!unescaped || !isUrlText(*unescaped))
        return std::nullopt;
    std::string failure;
    std::optional<std::string> body = platform_.urlLoader.load(*unescaped, &failure);
    // The window shows nothing of it; the log says why, naming the address
    // without its query, which may hold a one-time code.
    if (!body)
        platform_.log.write("No reply from " + unescaped->substr(0, unescaped->find('?')) + ": " + failure);
    return body;
}

}  // namespace tunnelry
