// Synchronous URL requests: GET on the calling thread, the platform's
// defaults, nothing of the program's own (no header, cookie or credential).
#pragma once

#include <optional>
#include <string>

namespace tunnelry::platform {

class UrlLoader {
public:
    virtual ~UrlLoader() = default;
    // The body of whatever reply arrived, whatever its status; none when no
    // reply arrived (no network, refused, TLS not trusted, time-out), and
    // then *failure, when asked for, says why in the loader's own words.
    // The url has already been checked to be a URL text (see app/UrlText.h).
    virtual std::optional<std::string> load(const std::string& url, std::string* failure = nullptr) = 0;
};

}  // namespace tunnelry::platform
