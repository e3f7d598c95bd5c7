// The application's life cycle: registration of the link handler, the
// launch sequence and termination.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/AppDelegate.h"
#include "app/Paths.h"
#include "app/TextParts.h"
#include "app/UsersConfiguration.h"

namespace tunnelry {

namespace {

// The authorization environment points at this text without copying it, so
// it must live until the program ends.
constexpr char kAuthorizationPrompt[] = "Allow Tunnelry to configure Network\n\n";

// The file's text when it can be read as UTF-8, the empty text otherwise
// (also when it is no regular file: a folder or a device is nothing to show).
std::string readUtf8File(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return {};
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    return file.bad() || !isValidUtf8(text.str()) ? std::string() : text.str();
}

}  // namespace

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
    return true;
}

void AppDelegate::applicationWillTerminate()
{
    if (connectionState_ > Idle)
        runKillCommand();
    removeCredentialsFile();
}

void AppDelegate::applicationWillFinishLaunching()
{
    platform_.eventManager.setEventHandler(
        [this](const platform::AppleEvent& event, platform::AppleEvent* reply) { handleGetURLEvent(event, reply); },
        platform::kInternetEventClass, platform::kAEGetURL);
}

std::string AppDelegate::supportFolder() const
{
    return appendPathComponent(platform_.folders.applicationSupportFolder(), config_.supportFolderName);
}

void AppDelegate::computePaths()
{
    const std::string resources = platform_.folders.resourcesFolder();
    const std::string support = supportFolder();
    const std::string temporary = platform_.folders.temporaryFolder();
    kextPath_ = appendPathComponent(support, "tun.kext");
    openvpnPath_ = appendPathComponent(resources, "openvpn");
    installedConfigPath_ = appendPathComponent(resources, "client.conf");
    const std::string usersConfiguration = platform_.folders.userConfigurationFolder();
    configPath_ = usersConfiguration.empty() ? installedConfigPath_
                                             : appendPathComponent(appendPathComponent(usersConfiguration,
                                                                                       config_.supportFolderName),
                                                                   "client.conf");
    credentialsPath_ = appendPathComponent(temporary, launchStamp(platform_.clock.timeIntervalSinceReferenceDate()));
    // The root side runs the program's commands on these files only.
    platform_.authorization.nameCommandFiles(
        {.kextPath = kextPath_, .configPath = configPath_, .credentialsPath = credentialsPath_});
}

std::string AppDelegate::welcomeText() const
{
    return "Welcome!\n\nIf you have problems connecting try selecting 5000 above, or change the domain name from xx" +
           config_.serverDomainSuffix + " to xx.server." + config_.fallbackServerDomain + " e.g.: us.server." +
           config_.fallbackServerDomain + "\n\nAlternatively enter " + config_.fallbackServerAddress +
           " as the server.";
}

void AppDelegate::applicationDidFinishLaunching()
{
    serverSelect()->setStringValue(config_.defaultServer());
    computePaths();
    removeStaleCredentialsFiles();

    // Without administrator rights nothing of the program can work: a
    // refusal ends it here, silently, as the user asked. Rights that could
    // not even be asked for are a failure the user is told about.
    if (!prepareEnvironmentWithIcon(nullptr, kAuthorizationPrompt)) {
        if (lastAuthorizationStatus_ == platform::errAuthorizationInteractionNotAllowed)
            reportRightsUnavailable();
        platform_.exitProcess(0);
    }

    setupKexts();
    installDriver();

    toggleConnect()->setHidden(false);
    toggleConnect()->setTitle("Connect");
    statusLabel()->setStringValue("Ready");
    configUi()->setString(readUtf8File(configurationToShow(configPath_, installedConfigPath_)));
    logUi()->setString(welcomeText());
    restoreSettings();
}

}  // namespace tunnelry
