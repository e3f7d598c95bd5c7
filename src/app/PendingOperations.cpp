// Operations whose subsystems are not part of the program yet.
#include "app/AppDelegate.h"
#include "servers/Server.h"

namespace tunnelry {

void AppDelegate::toggleConnect(platform::Control*) {}
void AppDelegate::checkStatus() {}
void AppDelegate::startVpn() {}

}  // namespace tunnelry
