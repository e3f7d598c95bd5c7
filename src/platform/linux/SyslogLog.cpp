// The system log: syslog and standard error.
#include "platform/linux/SyslogLog.h"

#include <chrono>

#include <syslog.h>
#include <unistd.h>

#include "platform/posix/WholeIo.h"

namespace tunnelry::platform {

namespace {

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SyslogLog::SyslogLog(std::string ident) : ident_(std::move(ident))
{
    ::openlog(ident_.c_str(), LOG_PID, LOG_USER);
    present_ = ::access(_PATH_LOG, F_OK) == 0;
    checkedAt_ = secondsNow();
}

SyslogLog::~SyslogLog()
{
    ::closelog();
}

bool SyslogLog::systemLogPresent()
{
    // A line written while another thread looks again may go by the
    // previous answer; that is all.
    const std::int64_t now = secondsNow();
    if (checkedAt_.exchange(now) != now)
        present_ = ::access(_PATH_LOG, F_OK) == 0;
    return present_;
}

void SyslogLog::write(const std::string& line)
{
    if (systemLogPresent())
        ::syslog(LOG_NOTICE, "%s", line.c_str());
    // One write per line, so lines from two threads never interleave. The
    // line feed ends the line only where the text does not end it itself
    // (a command's output relayed line by line), so no empty line follows.
    posix::writeAll(STDERR_FILENO, line.ends_with('\n') ? line : line + '\n');
}

}  // namespace tunnelry::platform
