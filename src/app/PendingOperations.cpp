// Operations whose subsystems are not part of the program yet.
#include "app/AppDelegate.h"
#include "servers/Server.h"

namespace tunnelry {

void AppDelegate::setupKexts() {}
void AppDelegate::toggleConnect(platform::Control*) {}
void AppDelegate::checkStatus() {}
void AppDelegate::startVpn() {}
bool AppDelegate::prepareEnvironmentWithIcon(const char*, const char*) { return true; }
std::int32_t AppDelegate::runCommand(const char*, const char* const*) { return 0; }
std::int32_t AppDelegate::cocoasudo(const char*, const char* const*, const char*, const char*) { return 1; }
int AppDelegate::sudo(int, const char* const*) { return 1; }
void AppDelegate::appendToLogView(const std::string&) {}
void AppDelegate::runKillCommand() {}
void AppDelegate::installDriver() {}

}  // namespace tunnelry
