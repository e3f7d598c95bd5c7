// Operations whose subsystems are not part of the program yet.
#include "app/AppDelegate.h"
#include "servers/Server.h"

namespace tunnelry {

void AppDelegate::toggleConnect(platform::Control*) {}
void AppDelegate::checkStatus() {}
void AppDelegate::quickConfigure(platform::Control*) {}
void AppDelegate::handleGetURLEvent(const platform::AppleEvent&, platform::AppleEvent*) {}
void AppDelegate::startVpn() {}
std::vector<std::unique_ptr<Server>> AppDelegate::readHostsFileWithApp(const std::string&) { return {}; }
std::optional<std::string> AppDelegate::sendSynchronousRequest(const std::string&) const { return std::nullopt; }
bool AppDelegate::requestAccount(const std::string&) { return false; }

}  // namespace tunnelry
