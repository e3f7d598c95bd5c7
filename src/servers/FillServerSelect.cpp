// The server combo box, filled at every launch from the server list.
#include "app/AppDelegate.h"
#include "servers/Server.h"

namespace tunnelry {

void AppDelegate::fillServerSelect()
{
    const std::shared_ptr<platform::ComboBox> servers = serverSelect();
    servers->removeAllItems();
    for (const std::unique_ptr<Server>& server : readHostsFileWithApp(config_.serverListChannel))
        servers->addItemWithObjectValue(server->host());
}

}  // namespace tunnelry
