// The root helper's service, shared by the helper program and the tests'
// build of it: it serves the socket that it inherited as standard input and
// output and nothing else, runs each request that the check lets through,
// and when the program's end of the socket closes, ends every process below
// it and returns.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "helper/OpenVpnStateRelay.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::helper {

// What the helper does with a run request's vector (the executable's path,
// then the arguments).
enum class Handling {
    Refuse,       // a failure status and one line on standard error
    Run,          // execve of the vector
    ChangeModes,  // chmod -R 755 of the last element, done by the helper itself
    ChangeOwner,  // chown -R root:root of the last element, done by the helper itself
    Answer,       // nothing runs: the verdict's text is the command's whole output, and a line on standard error
};

struct Verdict {
    Verdict(Handling how, std::string answer = {}) : handling(how), text(std::move(answer)) {}
    Handling handling;
    std::string text;  // Answer: one line, without its line feed
    // Run: the vector that runs in place of the request's, when not empty,
    // and the descriptors that the command gets under their own numbers.
    std::vector<std::string> replacement = {};
    std::vector<UniqueFd> passedOn = {};
    // Run: OpenVPN's state relay, whose directives the command's
    // configuration holds; it lives as long as the command.
    std::unique_ptr<OpenVpnStateRelay> stateRelay = {};
};

// programUser: the user of the program at the other end of the helper's
// socket (the one that made it), whose files the commands work on.
using CommandCheck = std::function<Verdict(const std::vector<std::string>& vector, uid_t programUser)>;

// Why the helper will not serve the program's user at all (the paths it was
// started on are not that user's), as one line; none when it will.
using StartCheck = std::function<std::optional<std::string>(uid_t programUser)>;

// The helper's main after its arguments were read: the exit status. A
// refusal by startCheck is one line on standard error, led by the name and
// kRefusingToStart (HelperProtocol.h), and exit status 1.
int serveProgram(const char* name, const CommandCheck& check, const StartCheck& startCheck = {});

}  // namespace tunnelry::helper
