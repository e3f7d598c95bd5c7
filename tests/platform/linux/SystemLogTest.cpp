// The system log as a run's standard error shows it: one line per call.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/SyslogLog.h"

namespace tunnelry::test {
namespace {

// What the calls wrote to standard error.
std::string standardErrorOf(const std::function<void()>& calls)
{
    int pipe[2];
    EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipe[1], STDERR_FILENO);
    calls();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipe[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(pipe[0]);
    return text;
}

TEST(SystemLog, WritesOneLineOnStandardErrorPerCall)
{
    const std::string written = standardErrorOf([] {
        platform::SyslogLog log("tunnelry-test");
        log.write("Auth Status: 0");
        log.write(": out of chmod\n");  // a chunk that ends its own line
        log.write("");
        log.write("Loading /a/tun.kext");
    });
    EXPECT_EQ(written, "Auth Status: 0\n: out of chmod\n\nLoading /a/tun.kext\n");
}

}  // namespace
}  // namespace tunnelry::test
