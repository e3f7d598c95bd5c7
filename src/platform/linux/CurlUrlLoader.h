// The URL loader on Linux: libcurl's easy interface.
#pragma once

#include <functional>
#include <optional>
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

    // Told of each request's outcome on the requesting thread, after it has
    // ended: none when a reply arrived, else libcurl's reason. It is given
    // no URL, which may carry a one-time code.
    using OutcomeObserver = std::function<void(const std::optional<std::string>& failure)>;
    void observeOutcomes(OutcomeObserver observer) { outcomeObserver_ = std::move(observer); }

private:
    std::optional<std::string> request(const std::string& url, std::string* failure);

    std::string caBundle_;
    OutcomeObserver outcomeObserver_;
};

}  // namespace tunnelry::platform
