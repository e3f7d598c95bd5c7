// The server directory from the provisioning service, once per launch.
#include "app/AppDelegate.h"

#include "app/UrlText.h"
#include "servers/Server.h"
#include "servers/ServerList.h"

namespace tunnelry {

std::vector<std::unique_ptr<Server>> AppDelegate::readHostsFileWithApp(const std::string& app)
{
    std::vector<std::unique_ptr<Server>> servers;
    const std::string urlText = config_.serviceBaseUrl + "/vpn/servers/?app=" + app;
    // The line names the text that is requested, as unescaped; a text that
    // cannot be unescaped is named as the platform names a missing text.
    const std::optional<std::string> unescaped = percentUnescapeUtf8(urlText);
    log("online hosts: " + unescaped.value_or("(null)"));
    const std::optional<std::string> body = sendSynchronousRequest(urlText);
    if (!body)
        return servers;
    std::int32_t tag = 0;
    for (ServerListEntry& entry : parseServerList(*body)) {
        auto server =
            std::make_unique<Server>(std::move(entry.host), std::move(entry.description), config_.serverDomainSuffix,
                                     platform_.log);
        server->setTag(tag++);
        servers.push_back(std::move(server));
    }
    return servers;
}

}  // namespace tunnelry
