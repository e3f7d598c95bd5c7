// The system log: syslog under the program's name, and one line on
// standard error per call, so that a run can be read from its stderr.
#pragma once

#include <string>

#include "platform/Log.h"

namespace tunnelry::platform {

class SyslogLog final : public Log {
public:
    explicit SyslogLog(std::string ident);
    ~SyslogLog() override;
    void write(const std::string& line) override;

private:
    std::string ident_;  // openlog keeps the pointer
};

}  // namespace tunnelry::platform
