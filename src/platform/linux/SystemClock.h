// Wall-clock time from the system clock.
#pragma once

#include "platform/Clock.h"

namespace tunnelry::platform {

class SystemClock final : public Clock {
public:
    double timeIntervalSinceReferenceDate() override;
};

}  // namespace tunnelry::platform
