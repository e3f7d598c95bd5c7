// Taking an activation link apart.
#include "provisioning/ActivationLinkParse.h"

#include "app/TextParts.h"
#include "app/UrlText.h"

namespace tunnelry {

std::variant<ActivationLink, ActivationLinkProblem> parseActivationLink(std::string_view text)
{
    // A URL's absolute text is the text it was made from; only whether the
    // text makes a URL at all matters here.
    if (!isUrlText(text))
        return ActivationLinkProblem::NotAUrl;
    const std::string body = removeAllOccurrences(text, "tnyvpn://");
    const std::size_t separator = body.find('&');
    if (separator == std::string::npos)
        return ActivationLinkProblem::NoSeparator;
    return ActivationLink{body.substr(0, separator), body.substr(separator + 1)};
}

}  // namespace tunnelry
