// Obtaining administrator rights once, at launch, so that every later
// privileged run goes through without asking again.
#include "app/AppDelegate.h"
#include "privileged/AuthorizationItems.h"

namespace tunnelry {

bool AppDelegate::prepareEnvironmentWithIcon(const char* icon, const char* prompt)
{
    fillEnvironment(authorizationEnvironment_, authorizationEnvironmentItems_, icon, prompt);
    fillRights(authorizationRights_, authorizationRightItem_, config_.authorizationRightName);

    platform::OSStatus status =
        platform_.authorization.create(nullptr, &authorizationEnvironment_, platform::kAuthorizationFlagDefaults,
                                       authorizationRef_);
    if (status != platform::errAuthorizationSuccess || authorizationRef_ == nullptr) {
        log("Could not create authorization reference object.");
        status = platform::errAuthorizationBadAddress;
    } else {
        // Pre-authorizing shows the dialog now, once, with the prompt, and
        // keeps the credentials in the reference for every later run.
        status = authorizationRef_->copyRights(authorizationRights_, &authorizationEnvironment_,
                                               platform::kAuthorizationFlagInteractionAllowed |
                                                   platform::kAuthorizationFlagExtendRights |
                                                   platform::kAuthorizationFlagPreAuthorize);
    }
    lastAuthorizationStatus_ = status;
    return status == platform::errAuthorizationSuccess;
}

}  // namespace tunnelry
