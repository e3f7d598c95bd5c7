// Running nft on a batch of the guard's own.
#include "guard/NftBatch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/CommandSearch.h"
#include "platform/posix/Spawn.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

namespace tunnelry::guard {
namespace {

std::optional<std::pair<UniqueFd, UniqueFd>> makePipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    return std::make_pair(UniqueFd(ends[0]), UniqueFd(ends[1]));
}

std::string firstLine(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return line;
}

}  // namespace

std::string applyBatch(const std::string& batch, const std::string& searchList)
{
    const std::optional<std::string> nft = posix::findInPath("nft", searchList);
    if (!nft)
        return "no nft program in " + searchList;
    auto input = makePipe();
    auto errors = makePipe();
    if (!input || !errors)
        return std::string("cannot run nft: ") + std::strerror(errno);
    const char* const argv[] = {nft->c_str(), "-f", "-", nullptr};
    const posix::SpawnResult started = posix::spawn(
        nft->c_str(), argv,
        {.standardInput = input->first.get(), .standardOutput = errors->second.get(),
         .standardError = errors->second.get()});
    input->first.reset();
    errors->second.reset();
    if (started.pid < 0)
        return "cannot run " + *nft + ": " + std::strerror(started.error);
    // nft reads its whole batch before it says anything, and a batch is a
    // few kilobytes at most: the write never waits on nft's output. An nft
    // that ended early fails the write with EPIPE, not with a signal.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    posix::writeAll(input->second.get(), batch);
    input->second.reset();
    ::signal(SIGPIPE, previous);
    char buffer[4096];
    const std::string said(buffer, posix::readAll(errors->first.get(), buffer, sizeof buffer));
    // The rest is read to its end, so that nft never waits on a full pipe.
    while (posix::readAll(errors->first.get(), buffer, sizeof buffer) == sizeof buffer) {
    }
    const int status = posix::waitForExit(started.pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    return "nft: " + (said.empty() ? std::string("failed") : firstLine(said));
}

bool tableExists(const char* family, const char* name, const std::string& searchList)
{
    const std::optional<std::string> nft = posix::findInPath("nft", searchList);
    if (!nft)
        return false;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const UniqueFd quiet(devNull);
    const char* const argv[] = {nft->c_str(), "list", "table", family, name, nullptr};
    const posix::SpawnResult started =
        posix::spawn(nft->c_str(), argv, {.standardOutput = quiet.get(), .standardError = quiet.get()});
    if (started.pid < 0)
        return false;
    const int status = posix::waitForExit(started.pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tunnelry::guard
