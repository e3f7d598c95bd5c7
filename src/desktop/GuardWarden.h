// The leak guard's keeper beside a program that runs as root. Such a
// program has no helper, whose end takes the guard down when the program is
// killed; so at the launch it starts tunnelry-guard's keeper ("watch") on a
// socket that only the program holds, and tells it each guard word before
// the command runs. When the program ends in any way, the socket closes,
// and the keeper takes down a guard that was last "on" and leaves a "lock"
// (the lockdown's) in place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/posix/UniqueFd.h"

namespace tunnelry::desktop {

class GuardWarden {
public:
    // The keeper, started from guardCommand; none when it could not be.
    static std::unique_ptr<GuardWarden> start(const std::string& guardCommand);
    // Closes the socket and waits for the keeper, which ends at once (or
    // after its one nft batch, when the last word was "on").
    ~GuardWarden();
    GuardWarden(const GuardWarden&) = delete;
    GuardWarden& operator=(const GuardWarden&) = delete;

    // word: "on", "lock" or "off", the guard command about to run. Never
    // blocks, and a keeper that has gone costs nothing.
    void tell(std::string_view word);

private:
    GuardWarden(UniqueFd socket, pid_t keeper) : socket_(std::move(socket)), keeper_(keeper) {}

    UniqueFd socket_;
    pid_t keeper_;
};

}  // namespace tunnelry::desktop
