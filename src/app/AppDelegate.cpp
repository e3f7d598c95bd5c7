// The controller's construction and destruction, and the system log.
#include "app/AppDelegate.h"

namespace tunnelry {

AppDelegate::AppDelegate(Config config, const platform::Platform& platform)
    : config_(std::move(config)), platform_(platform), logViewFeed_(platform_.mainLoop)
{
}

AppDelegate::~AppDelegate()
{
    // The owned outlets are released from serverSelect back to toggleConnect.
    serverSelect_.store(nullptr);
    logUi_.store(nullptr);
    configUi_.store(nullptr);
    portUi_.store(nullptr);
    logScrollUi_.store(nullptr);
    configureManuallyUi_.store(nullptr);
    quickConfigureGo_.store(nullptr);
    quickConfigureUi_.store(nullptr);
    passwordUi_.store(nullptr);
    usernameUi_.store(nullptr);
    serverUi_.store(nullptr);
    statusLabel_.store(nullptr);
    toggleConnect_.store(nullptr);
}

void AppDelegate::log(const std::string& line) const
{
    platform_.log.write(line);
}

}  // namespace tunnelry
