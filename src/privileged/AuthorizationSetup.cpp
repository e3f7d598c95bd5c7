// Obtaining administrator rights once, at launch, so that every later
// privileged run goes through without asking again.
#include "app/AppDelegate.h"
#include "privileged/AuthorizationItems.h"

namespace tunnelry {

bool AppDelegate::prepareEnvironmentWithIcon(const char* icon, const char* prompt)
{
    fillEnvironment(authorizationEnvironment_, authorizationEnvironmentItems_, icon, prompt);
    fillRights(authorizationRights_, authorizationRightItem_, config_.authorizationRightName);

    const platform::OSStatus status = obtainRights(authorizationRights_, authorizationEnvironment_);
    lastAuthorizationStatus_ = status;
    return status == platform::errAuthorizationSuccess;
}

platform::OSStatus AppDelegate::obtainRights(const platform::AuthorizationRights& rights,
                                             const platform::AuthorizationEnvironment& environment)
{
    platform::OSStatus status =
        platform_.authorization.create(nullptr, &environment, platform::kAuthorizationFlagDefaults, authorizationRef_);
    if (status != platform::errAuthorizationSuccess || authorizationRef_ == nullptr) {
        log("Could not create authorization reference object.");
        return platform::errAuthorizationBadAddress;
    }
    // Pre-authorizing shows the dialog now, once, with the prompt, and
    // keeps the credentials in the reference for every later run.
    return authorizationRef_->copyRights(rights, &environment,
                                         platform::kAuthorizationFlagInteractionAllowed |
                                             platform::kAuthorizationFlagExtendRights |
                                             platform::kAuthorizationFlagPreAuthorize);
}

}  // namespace tunnelry
