// Wall-clock time.
#pragma once

namespace tunnelry::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1 January 2001 00:00:00 UTC.
    virtual double timeIntervalSinceReferenceDate() = 0;
};

}  // namespace tunnelry::platform
