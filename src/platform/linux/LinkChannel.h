// Activation links on a Linux desktop: the desktop starts "tunnelry LINK"
// for each link it opens. The first instance listens on a socket in the
// user's private runtime folder; a later start with a link hands the link
// over to it and ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tunnelry::platform {

class LinkChannel {
public:
    // Links are short texts; anything longer is no link of ours.
    static constexpr std::size_t kMaximumLinkLength = 4096;

    // The user's private runtime folder (the same folder as the temporary
    // folder); empty when there is none that is private.
    static std::string defaultFolder();
    // True when a running instance listens in the folder and the whole link
    // was handed to it; false when none runs or the folder is not private.
    // The empty link asks the running instance to show its window.
    static bool handOver(const std::string& link, const std::string& folder = defaultFolder());
};

// Listens for handed-over links while it lives, if no other instance of the
// user does. Each link received is delivered on the main thread, through its
// event loop, never from inside another delivery. Make it on the main
// thread, with the application object made.
class LinkListener {
public:
    using Delivery = std::function<void(const std::string& link)>;

    explicit LinkListener(Delivery deliver, const std::string& folder = LinkChannel::defaultFolder());
    ~LinkListener();
    LinkListener(const LinkListener&) = delete;
    LinkListener& operator=(const LinkListener&) = delete;

    // False when another instance listens already or the folder is not
    // private: this instance then receives no links.
    bool isListening() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tunnelry::platform
