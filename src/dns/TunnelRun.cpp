// The identity of an OpenVPN run, read from /proc.
#include "dns/TunnelRun.h"

#include <cerrno>
#include <charconv>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

namespace tunnelry::dns {
namespace {

// The whole of a small /proc file, or none; a stat line is well under this.
std::optional<std::string> readProcFile(const std::filesystem::path& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string text(4096, '\0');
    const std::size_t size = posix::readAll(fd.get(), text.data(), text.size());
    if (errno != 0 || size == text.size())
        return std::nullopt;
    text.resize(size);
    return text;
}

template <typename Number>
std::optional<Number> decimal(std::string_view text)
{
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return number;
}

struct ProcStat {
    char state = '?';
    unsigned long long startTime = 0;
};

// The command name in parentheses may hold spaces and ")" itself, so the
// fields are counted from the last ")".
std::optional<ProcStat> procStat(pid_t pid, const std::filesystem::path& proc)
{
    const std::optional<std::string> text = readProcFile(proc / std::to_string(pid) / "stat");
    if (!text)
        return std::nullopt;
    const std::size_t close = text->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(close + 1);
    ProcStat stat;
    // Fields 3 (state) to 22 (start time).
    for (int field = 3; field <= 22; ++field) {
        if (rest.empty() || rest.front() != ' ')
            return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        const std::string_view value = rest.substr(0, end);
        rest.remove_prefix(end);
        if (field == 3 && value.size() == 1)
            stat.state = value.front();
        if (field == 22) {
            const auto start = decimal<unsigned long long>(value);
            if (!start)
                return std::nullopt;
            stat.startTime = *start;
        }
    }
    return stat;
}

constexpr uid_t kNoLoginUser = static_cast<uid_t>(-1);

}  // namespace

std::optional<TunnelRun> tunnelRunOf(pid_t pid, const std::filesystem::path& proc)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<ProcStat> stat = procStat(pid, proc);
    if (!stat)
        return std::nullopt;
    TunnelRun run{.pid = pid, .startTime = stat->startTime};
    if (const std::optional<std::string> text = readProcFile(proc / std::to_string(pid) / "loginuid")) {
        const std::string_view value = std::string_view(*text).substr(0, text->find('\n'));
        if (const auto user = decimal<uid_t>(value); user && *user != kNoLoginUser)
            run.user = *user;
    }
    return run;
}

bool isGone(const TunnelRun& run, const std::filesystem::path& proc)
{
    const std::optional<ProcStat> stat = procStat(run.pid, proc);
    return !stat || stat->startTime != run.startTime || stat->state == 'Z' || stat->state == 'X';
}

std::string userText(const TunnelRun& run)
{
    return run.user ? "user " + std::to_string(*run.user) : std::string("no login user");
}

}  // namespace tunnelry::dns
