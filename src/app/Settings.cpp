// The stored settings: the account, the server and whether a tunnel has come
// up, kept from one run to the next. The password lives in the secret store
// only; a plain-text "password" entry of the settings file is still read and
// is removed at the next password write.
#include "app/AppDelegate.h"

namespace tunnelry {

namespace {

constexpr const char* kUsername = "username";
constexpr const char* kPassword = "password";
constexpr const char* kServer = "server";
constexpr const char* kHasConnected = "hasconnected";

}  // namespace

void AppDelegate::restoreSettings()
{
    platform::SettingsStore& settings = platform_.settings;
    if (!settings.read(kHasConnected)) {
        applyOneTimeCodeView();
        return;
    }
    serverSelect()->setStringValue(settings.read(kServer).value_or(""));
    usernameUi()->setStringValue(settings.read(kUsername).value_or(""));
    // The secret store answers when its service does, which may be only
    // after a prompt of the keyring that waits for the user; the window is
    // not held meanwhile. The password field, then the full view, follow
    // when the answer comes, in this order.
    platform_.secrets.readPassword([this](const platform::SecretRead& secret) {
        passwordUi()->setStringValue(secret.status == platform::SecretStatus::Ok
                                         ? secret.value
                                         : platform_.settings.read(kPassword).value_or(""));
        applyFullView();
    });
}

void AppDelegate::writePasswordSetting(const std::string& password)
{
    platform_.secrets.writePassword(password, [this](platform::SecretStatus status) {
        // Reported once when the secret service goes away or refuses, not
        // at every write. A request still waiting (a prompt open) is no
        // failure.
        if (status != lastPasswordWrite_) {
            if (status == platform::SecretStatus::Unavailable)
                log("Password not stored: no secret service is available");
            else if (status == platform::SecretStatus::Refused)
                log("Password not stored: the secret service refused it");
        }
        lastPasswordWrite_ = status;
    });
    if (platform_.settings.read(kPassword))
        platform_.settings.remove(kPassword);
}

void AppDelegate::writeAccountSettings(const std::string& server, bool hasConnected, bool flush)
{
    platform::SettingsStore& settings = platform_.settings;
    settings.write(kUsername, usernameUi()->stringValue());
    writePasswordSetting(passwordUi()->stringValue());
    settings.write(kServer, server);
    if (hasConnected)
        settings.write(kHasConnected, "1");
    if (flush)
        settings.synchronize();
}

}  // namespace tunnelry
