// The system log: one line per call.
#pragma once

#include <string>

namespace tunnelry::platform {

class Log {
public:
    virtual ~Log() = default;
    // Thread-safe; the line carries no trailing line feed.
    virtual void write(const std::string& line) = 0;
};

}  // namespace tunnelry::platform
