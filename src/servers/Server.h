// One entry of the VPN server directory. Only its host is read outside the
// server directory; the other fields keep the values the constructor gives
// them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tunnelry {

namespace platform {
class Log;
}

// The role of a record's delegate; the system calls nothing on it.
class ServerDelegate {
public:
    virtual ~ServerDelegate() = default;
};

class Server {
public:
    // The record for host, with its display description. serverDomainSuffix
    // turns short server names into hosts; the constructor logs the host and
    // its short name, then "COUNTRY".
    Server(std::string host, std::string description, std::string_view serverDomainSuffix, platform::Log& log);

    const std::map<std::string, std::string>& pings() const { return pings_; }
    void setPings(std::map<std::string, std::string> pings) { pings_ = std::move(pings); }
    const std::string& host() const { return host_; }
    void setHost(std::string host) { host_ = std::move(host); }
    const std::string& description() const { return description_; }
    void setDescription(std::string description) { description_ = std::move(description); }
    const std::string& flag() const { return flag_; }
    void setFlag(std::string flag) { flag_ = std::move(flag); }
    const std::string& capitol() const { return capitol_; }
    void setCapitol(std::string capitol) { capitol_ = std::move(capitol); }
    const std::string& country() const { return country_; }
    void setCountry(std::string country) { country_ = std::move(country); }
    std::int32_t tag() const { return tag_; }
    void setTag(std::int32_t tag) { tag_ = tag; }
    float lastTime() const { return lastTime_; }
    void setLastTime(float lastTime) { lastTime_ = lastTime; }
    // Not owned: the record never keeps its delegate alive.
    ServerDelegate* delegate() const { return delegate_; }
    void setDelegate(ServerDelegate* delegate) { delegate_ = delegate; }

private:
    std::map<std::string, std::string> pings_;
    std::string host_;
    std::string description_;
    std::string flag_;
    std::string capitol_;
    std::string country_;
    std::int32_t tag_ = 0;
    float lastTime_ = 9999.0f;
    ServerDelegate* delegate_ = nullptr;
};

// The short name of a host: every occurrence of the suffix removed, then the
// text before the first ".". Pure.
std::string serverShortName(std::string_view host, std::string_view serverDomainSuffix);

}  // namespace tunnelry
