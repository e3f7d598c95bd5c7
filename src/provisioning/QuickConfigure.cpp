// The account for a one-time code: typed into the window, or taken from an
// activation link.
#include "app/AppDelegate.h"

#include "provisioning/AccountReply.h"

namespace tunnelry {

namespace {

// The account endpoint; its path does begin with two slashes.
constexpr const char* kAccountQuery = "//vpn/openVpnConfig.php?otp=";

}  // namespace

bool AppDelegate::requestAccount(const std::string& code)
{
    // The code goes in as typed or linked, unescaped: the request unescapes
    // the whole text, so an escape in the code reaches the service decoded.
    const std::optional<std::string> body = sendSynchronousRequest(config_.serviceBaseUrl + kAccountQuery + code);
    if (!body)
        return false;
    AccountReply reply = splitAccountReply(*body);
    accountText_ = std::move(reply.text);
    if (!reply.account) {
        // The system's own alert text, spelt as it has always been.
        platform_.alert.runModal("Error retreiving account information", "OK");
        return false;
    }
    usernameUi()->setStringValue(reply.account->username);
    passwordUi()->setStringValue(reply.account->password);
    return true;
}

void AppDelegate::quickConfigure(platform::Control* /*sender*/)
{
    statusLabel()->setStringValue("Ready");
    const std::string code = quickConfigureUi()->stringValue();
    // The code is a credential: the line stops at "otp=".
    // The system's own log text, spelt as it has always been.
    log(std::string("gogogo quick qucik ") + config_.serviceBaseUrl + kAccountQuery);
    if (!requestAccount(code))
        return;
    applyFullView();
    writeAccountSettings(serverUi()->stringValue(), false, true);
}

}  // namespace tunnelry
