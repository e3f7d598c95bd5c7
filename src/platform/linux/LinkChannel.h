// Activation links on a Linux desktop: the desktop starts "tunnelry LINK"
// for each link it opens. One process of the user is the instance: it holds
// a lock in the user's private runtime folder and listens on a socket there.
// A later start hands its link over to it and ends; it never becomes a
// second instance while one holds the lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/UniqueFd.h"

namespace tunnelry::platform {

// The lock that makes one process of the user the instance. Held while the
// object lives; the system releases it when the process ends, however it ends.
class InstanceLock {
public:
    InstanceLock() = default;
    // Takes the folder's lock. None when another process holds it; a lock
    // that is not held when there is none to be had (the folder is not
    // private, or the lock file cannot be opened).
    static std::optional<InstanceLock> take(const std::string& folder);
    bool held() const { return bool(fd_); }

private:
    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

class LinkChannel {
public:
    // Links are short texts; anything longer is no link of ours.
    static constexpr std::size_t kMaximumLinkLength = 4096;
    // How long a start waits for the running instance to take its link (its
    // main thread may be held by the authorization dialog or a request) or,
    // when it is ending, to be gone.
    static constexpr std::chrono::seconds kPatience{300};

    // The user's private runtime folder (the same folder as the temporary
    // folder); empty when there is none that is private.
    static std::string defaultFolder();

    enum class Outcome {
        Instance,    // this start is the instance; lock holds its lock
        HandedOver,  // a running instance took the link
        Refused,     // an instance runs but did not take the link; refusal says why
    };
    struct Start {
        Outcome outcome = Outcome::Instance;
        std::string refusal;
        InstanceLock lock;
    };
    // What a start of the program with this link (empty: none) does. While
    // another process holds the lock, the link is handed to it; one that is
    // ending (it takes no link any more) is waited for, and this start
    // becomes the instance once it has gone.
    static Start start(const std::string& link, const std::string& folder = defaultFolder(),
                       std::chrono::milliseconds patience = kPatience);

    // One attempt: true when a running instance took the whole link within
    // the time. The empty link asks the running instance to show its window.
    static bool handOver(const std::string& link, const std::string& folder = defaultFolder(),
                         std::chrono::milliseconds patience = std::chrono::seconds(10));
};

// Listens for handed-over links while it lives and has not been stopped.
// Each link received is delivered on the main thread, through its event
// loop, never from inside another delivery; the start that sent it learns
// that it was taken only then. Make it on the main thread, with the
// application object made, while holding the instance lock.
class LinkListener {
public:
    using Delivery = std::function<void(const std::string& link)>;
    // The connections held at once, and the time each may take to send its
    // link: a flood of connections costs no more than these.
    static constexpr std::size_t kMaximumConnections = 8;
    static constexpr std::chrono::seconds kConnectionTime{2};

    LinkListener(Delivery deliver, const InstanceLock& lock, const std::string& folder = LinkChannel::defaultFolder());
    ~LinkListener();
    LinkListener(const LinkListener&) = delete;
    LinkListener& operator=(const LinkListener&) = delete;

    // False when the lock is not held or the folder is not private: this
    // instance then receives no links.
    bool isListening() const;
    // The instance is ending: it takes no link any more, so that a start
    // made now waits for its end instead of handing its link to it. Links
    // received and not yet delivered are not taken either.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tunnelry::platform
