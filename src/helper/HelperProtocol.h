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

#include "platform/UniqueFd.h"

namespace tunnelry::helper {

using tunnelry::UniqueFd;

// Message kinds (first byte of every message).
enum class MessageKind : char {
    Ready = 'H',    // helper -> program, once, on the main socket: it runs with rights
    Run = 'R',      // program -> helper: path and arguments; a reply socket attached
    Wait = 'W',     // program -> helper: answer when none of its commands is left; a reply socket attached
    Started = 'S',  // helper -> reply socket: a status; the command's stdout attached on success
    Done = 'D',     // helper -> reply socket: no command of the helper is left
};

// Bounds that the helper enforces on what it is sent.
inline constexpr std::size_t kMaxMessageSize = 64 * 1024;
inline constexpr std::size_t kMaxArguments = 1024;

struct Message {
    std::string bytes;  // kind first
    UniqueFd fd;        // the attached descriptor, if any
};

// Sends one message, with fd attached when it is not -1. Never raises
// SIGPIPE. Returns false when the message could not be sent.
inline bool sendMessage(int socket, const std::string& bytes, int fd = -1)
{
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

// Receives one message; none at the end of the conversation or on an error.
// A message that was too long or carried more than one descriptor comes back
// empty, with anything received with it closed. Received descriptors are
// close-on-exec, so they never leak into a command.
inline std::optional<Message> receiveMessage(int socket)
{
    std::vector<char> buffer(kMaxMessageSize);
    iovec io{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t received;
    do {
        received = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        return std::nullopt;

    Message message;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (message.fd)
                ::close(fd);
            else
                message.fd.reset(fd);
        }
    }
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0)
        return Message{};
    message.bytes.assign(buffer.data(), static_cast<std::size_t>(received));
    return message;
}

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

inline std::string encodeStatus(std::int32_t status)
{
    std::string bytes(1, static_cast<char>(MessageKind::Started));
    bytes.append(reinterpret_cast<const char*>(&status), sizeof status);
    return bytes;
}

inline std::optional<std::int32_t> decodeStatus(const std::string& bytes)
{
    std::int32_t status;
    if (bytes.size() != 1 + sizeof status || bytes[0] != static_cast<char>(MessageKind::Started))
        return std::nullopt;
    std::memcpy(&status, bytes.data() + 1, sizeof status);
    return status;
}

inline std::string kindOnly(MessageKind kind)
{
    return std::string(1, static_cast<char>(kind));
}

}  // namespace tunnelry::helper
