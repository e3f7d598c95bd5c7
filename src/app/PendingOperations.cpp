// Operations whose subsystems are not part of the program yet.
#include "app/AppDelegate.h"
#include "servers/Server.h"

namespace tunnelry {

void AppDelegate::setupKexts() {}
void AppDelegate::toggleConnect(platform::Control*) {}
void AppDelegate::checkStatus() {}
void AppDelegate::quickConfigure(platform::Control*) {}
void AppDelegate::handleGetURLEvent(const platform::AppleEvent&, platform::AppleEvent*) {}
void AppDelegate::startVpn() {}
bool AppDelegate::prepareEnvironmentWithIcon(const char*, const char*) { return true; }
std::int32_t AppDelegate::runCommand(const char*, const char* const*) { return 0; }
std::int32_t AppDelegate::cocoasudo(const char*, const char* const*, const char*, const char*) { return 1; }
int AppDelegate::sudo(int, const char* const*) { return 1; }
std::vector<std::unique_ptr<Server>> AppDelegate::readHostsFileWithApp(const std::string&) { return {}; }
std::optional<std::string> AppDelegate::sendSynchronousRequest(const std::string&) const { return std::nullopt; }
void AppDelegate::appendToLogView(const std::string&) {}
void AppDelegate::runKillCommand() {}
bool AppDelegate::requestAccount(const std::string&) { return false; }
void AppDelegate::installDriver() {}

}  // namespace tunnelry
