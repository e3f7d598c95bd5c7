// The conversation between the program and its root helper, shared by both
// ends: the message kinds, the bounds on their size, and the sending and
// receiving of one message with at most one file descriptor attached.
//
// The socket is a SOCK_SEQPACKET pair made by the program; the helper gets
// its end as standard input and output, because pkexec marks every
// descriptor above 2 close-on-exec before it starts the helper. Each request
// carries a reply socket of its own, so that several threads of the program
// may wait for their answers at the same time without sorting them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/UniqueFd.h"

namespace tunnelry::helper {

using tunnelry::UniqueFd;

// Message kinds (first byte of every message).
enum class MessageKind : char {
    Ready = 'H',    // helper -> program, once, on the main socket: it runs with rights
    Run = 'R',      // program -> helper: path and arguments; a reply socket attached
    Wait = 'W',     // program -> helper: answer when none of its commands is left; a reply socket attached
    Started = 'S',  // helper -> reply socket: a status; the command's stdout attached on success
    Done = 'D',     // helper -> reply socket: no command of the helper is left
    State = 'T',    // helper -> program: OpenVPN's state name (protocol/OpenVpnState.h)
};

// How the helper's one line on standard error goes on after its name when
// it will not serve on the paths it was started with; the program shows the
// rest of the line to its user.
inline constexpr const char* kRefusingToStart = "refusing to start: ";

// Bounds that the helper enforces on what it is sent.
inline constexpr std::size_t kMaxMessageSize = 64 * 1024;
inline constexpr std::size_t kMaxArguments = 1024;

struct Message {
    std::string bytes;  // kind first
    UniqueFd fd;        // the attached descriptor, if any
};

// Sends one message, with fd attached when it is not -1. Never raises
// SIGPIPE. Without mayWait it never waits for a peer that does not read: a
// full socket fails the send at once. Returns false when the message was
// not sent.
bool sendMessage(int socket, const std::string& bytes, int fd = -1, bool mayWait = true);

// Receives one message; none at the end of the conversation or on an error.
// A message that was too long or carried more than one descriptor comes back
// empty, with anything received with it closed. Received descriptors are
// close-on-exec, so they never leak into a command.
std::optional<Message> receiveMessage(int socket);

// A run request: the kind, then the path and each argument, each ended by
// a zero byte.
inline std::string encodeRunRequest(const char* path, const char* const* arguments)
{
    std::string bytes(1, static_cast<char>(MessageKind::Run));
    bytes.append(path).push_back('\0');
    for (const char* const* a = arguments; a != nullptr && *a != nullptr; ++a)
        bytes.append(*a).push_back('\0');
    return bytes;
}

// The path followed by the arguments; none when the request is malformed
// or exceeds the bounds.
inline std::optional<std::vector<std::string>> decodeRunRequest(const std::string& bytes)
{
    if (bytes.size() < 2 || bytes[0] != static_cast<char>(MessageKind::Run) || bytes.back() != '\0')
        return std::nullopt;
    std::vector<std::string> vector;
    std::size_t start = 1;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        vector.emplace_back(bytes, start, end - start);
        start = end + 1;
        if (vector.size() > kMaxArguments + 1)
            return std::nullopt;
    }
    return vector;
}

// The helper's answer to a run request.
enum class RunStatus : std::int32_t {
    Started = 0,      // running; its standard output is attached
    Refused = 1,      // not a command that the helper runs
    CannotStart = 2,  // allowed, but it could not be started
};

std::string encodeStatus(RunStatus status);
std::optional<RunStatus> decodeStatus(const std::string& bytes);

inline std::string kindOnly(MessageKind kind)
{
    return std::string(1, static_cast<char>(kind));
}

}  // namespace tunnelry::helper
