// The system log: syslog and standard error.
#include "platform/linux/SyslogLog.h"

#include <syslog.h>
#include <unistd.h>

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
    // One write per line, so lines from two threads never interleave.
    std::string out = line;
    out += '\n';
    for (std::size_t done = 0; done < out.size();) {
        const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
}

}  // namespace tunnelry::platform
