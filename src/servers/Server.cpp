// The server record's construction and the short name of a host.
#include "servers/Server.h"

#include "app/TextParts.h"
#include "platform/Log.h"

namespace tunnelry {

std::string serverShortName(std::string_view host, std::string_view serverDomainSuffix)
{
    const std::string remainder = removeAllOccurrences(host, serverDomainSuffix);
    return remainder.substr(0, remainder.find('.'));
}

Server::Server(std::string host, std::string description, std::string_view serverDomainSuffix, platform::Log& log)
    : host_(std::move(host)), description_(std::move(description))
{
    log.write(host_ + " Country: " + serverShortName(host_, serverDomainSuffix));
    log.write("COUNTRY");
}

}  // namespace tunnelry
