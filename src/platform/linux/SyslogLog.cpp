// The system log: syslog and standard error.
#include "platform/linux/SyslogLog.h"

#include <syslog.h>
#include <unistd.h>

#include "platform/posix/WholeIo.h"

namespace tunnelry::platform {

SyslogLog::SyslogLog(std::string ident) : ident_(std::move(ident))
{
    ::openlog(ident_.c_str(), LOG_PID, LOG_USER);
}

SyslogLog::~SyslogLog()
{
    ::closelog();
}

void SyslogLog::write(const std::string& line)
{
    ::syslog(LOG_NOTICE, "%s", line.c_str());
    // One write per line, so lines from two threads never interleave. The
    // line feed ends the line only where the text does not end it itself
    // (a command's output relayed line by line), so no empty line follows.
    posix::writeAll(STDERR_FILENO, line.ends_with('\n') ? line : line + '\n');
}

}  // namespace tunnelry::platform
