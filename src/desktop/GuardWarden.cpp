// Starting the guard's keeper and telling it the guard's words.
#include "desktop/GuardWarden.h"

#include <string>

#include <sys/socket.h>

#include "platform/posix/Spawn.h"

namespace tunnelry::desktop {

std::unique_ptr<GuardWarden> GuardWarden::start(const std::string& guardCommand)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    UniqueFd ours(pair[0]);
    UniqueFd keepers(pair[1]);
    const char* const arguments[] = {guardCommand.c_str(), "watch", nullptr};
    // Not killed with the thread that started it, nor by a signal to the
    // program's process group: its work begins when the program has gone.
    const posix::SpawnResult started =
        posix::spawn(guardCommand.c_str(), arguments,
                     {.standardInput = keepers.get(), .ownProcessGroup = true, .dieWithParent = false});
    if (started.pid < 0)
        return nullptr;
    return std::unique_ptr<GuardWarden>(new GuardWarden(std::move(ours), started.pid));
}

GuardWarden::~GuardWarden()
{
    socket_.reset();
    posix::waitForExit(keeper_);
}

void GuardWarden::tell(std::string_view word)
{
    const std::string line = std::string(word) + "\n";
    ::send(socket_.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace tunnelry::desktop
