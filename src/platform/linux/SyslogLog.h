// The system log: syslog under the program's name, and one line on
// standard error per call, so that a run can be read from its stderr.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Log.h"

namespace tunnelry::platform {

class SyslogLog final : public Log {
public:
    explicit SyslogLog(std::string ident);
    ~SyslogLog() override;
    void write(const std::string& line) override;

private:
    // Whether the system log's socket exists, looked at once a second at
    // most: while it is missing, syslog tries (and fails) to connect anew
    // at every line, three system calls that the relay would pay for each
    // chunk of a command's output.
    bool systemLogPresent();

    std::string ident_;  // openlog keeps the pointer
    std::atomic<bool> present_{false};
    std::atomic<std::int64_t> checkedAt_{INT64_MIN};
};

}  // namespace tunnelry::platform
