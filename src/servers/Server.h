// One entry of the VPN server directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tunnelry {

namespace platform {
class Log;
}

class Server {
public:
    // The server list's channel; see readHostsFileWithApp.
    Server(const std::string& host, const std::string& description, const std::string& serverDomainSuffix,
           platform::Log& log);

    const std::string& host() const { return host_; }
    void setHost(std::string host) { host_ = std::move(host); }
    std::int32_t tag() const { return tag_; }
    void setTag(std::int32_t tag) { tag_ = tag; }

private:
    std::map<std::string, std::string> pings_;
    std::string host_;
    std::string description_;
    std::int32_t tag_ = 0;
};

}  // namespace tunnelry
