// The compiled-in built-in values.
#include "app/Config.h"

#include "BuildConfig.h"

namespace tunnelry {

// Gathers the constants fixed at build time into a Config, so each call returns a separate object
// that the caller may change freely.
Config Config::builtIn()
{
    // The designators must stay in the order in which Config declares its fields, because C++
    // rejects them otherwise.
    return Config{
        .serviceBaseUrl = TUNNELRY_SERVICE_BASE_URL,
        .serverListChannel = TUNNELRY_SERVER_LIST_CHANNEL,
        .serverDomainSuffix = TUNNELRY_SERVER_DOMAIN_SUFFIX,
        .fallbackServerDomain = TUNNELRY_FALLBACK_SERVER_DOMAIN,
        .fallbackServerAddress = TUNNELRY_FALLBACK_SERVER_ADDRESS,
        .supportFolderName = TUNNELRY_SUPPORT_FOLDER_NAME,
        .authorizationRightName = TUNNELRY_AUTHORIZATION_RIGHT_NAME,
        .commandSearchList = TUNNELRY_COMMAND_SEARCH_LIST,
        .caBundle = TUNNELRY_CA_BUNDLE,
        .packagePublicKey = TUNNELRY_PACKAGE_PUBLIC_KEY,
        .elevationProgram = TUNNELRY_ELEVATION_PROGRAM,
    };
}

}  // namespace tunnelry
