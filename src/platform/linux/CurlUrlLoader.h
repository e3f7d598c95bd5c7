// The URL loader on Linux: libcurl's easy interface.
#pragma once

#include <string>

#include "platform/UrlLoader.h"

namespace tunnelry::platform {

class CurlUrlLoader : public UrlLoader {
public:
    // caBundle: a PEM file of the CAs to trust; empty for the system's store.
    explicit CurlUrlLoader(std::string caBundle);

    // GET on the calling thread: 60-second time-out, the peer's certificate
    // and name verified, redirects followed (a few, to https or http only).
    // Nothing of the program's own is sent: no header, cookie or credential.
    // A request that brings no body gives libcurl's error text as the failure.
    std::optional<std::string> load(const std::string& url, std::string* failure = nullptr) override;

private:
    std::string caBundle_;
};

}  // namespace tunnelry::platform
