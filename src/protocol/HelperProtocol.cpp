// Sending and receiving the messages between the program and its root helper.
#include "protocol/HelperProtocol.h"

#include <sys/socket.h>

namespace tunnelry::helper {

bool sendMessage(int socket, const std::string& bytes, int fd, bool mayWait)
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
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL | (mayWait ? 0 : MSG_DONTWAIT));
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

std::optional<Message> receiveMessage(int socket)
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

std::string encodeStatus(RunStatus status)
{
    const auto value = static_cast<std::int32_t>(status);
    std::string bytes(1, static_cast<char>(MessageKind::Started));
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return bytes;
}

std::optional<RunStatus> decodeStatus(const std::string& bytes)
{
    std::int32_t value;
    if (bytes.size() != 1 + sizeof value || bytes[0] != static_cast<char>(MessageKind::Started))
        return std::nullopt;
    std::memcpy(&value, bytes.data() + 1, sizeof value);
    if (value < 0 || value > static_cast<std::int32_t>(RunStatus::CannotStart))
        return std::nullopt;
    return static_cast<RunStatus>(value);
}

}  // namespace tunnelry::helper
