// Activation links: the account for the link's code, and the link's server.
#include "app/AppDelegate.h"

#include "provisioning/ActivationLinkParse.h"

namespace tunnelry {

void AppDelegate::handleGetURLEvent(const platform::AppleEvent& event, platform::AppleEvent* /*replyEvent*/)
{
    const std::variant<ActivationLink, ActivationLinkProblem> parsed =
        parseActivationLink(event.paramDescriptorForKeyword(platform::keyDirectObject));
    // A link that is no URL, or that has no "&" to tell the code from the
    // server, cannot be taken apart with any certainty: it is ignored, and
    // nothing is requested, filled in or stored. The line names the reason
    // only, since the text holds the one-time code.
    if (const auto* problem = std::get_if<ActivationLinkProblem>(&parsed)) {
        log(*problem == ActivationLinkProblem::NotAUrl
                ? "Activation link ignored: it does not form a URL"
                : "Activation link ignored: no \"&\" between the code and the server");
        return;
    }
    const ActivationLink& link = std::get<ActivationLink>(parsed);
    selectedServer_ = link.shortServerName + config_.serverDomainSuffix;
    log("Server: " + *selectedServer_);
    statusLabel()->setStringValue("Ready");
    if (requestAccount(link.code))
        serverUi()->setStringValue(*selectedServer_);
    // Stored whatever the reply, from the fields as they now stand, and left
    // for the store to write through in its own time.
    writeAccountSettings(serverSelect()->stringValue(), false, false);
}

}  // namespace tunnelry
