// The hand-over of activation links between instances, over the real socket
// in a private folder of the test's own, with a real Qt event loop.
#include "platform/linux/LinkChannel.h"

#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tunnelry::platform {
namespace {

using test::waitUntil;

// Runs the listening and the sending side of the link channel against each other through
// link.socket in a fresh folder per test. A test builds a LinkListener, usually with the record
// callback, hands over a link through LinkChannel::handOver or as raw bytes, and lets waitUntil
// pass the time until delivered has filled. The two vectors are written without a lock, which
// holds because deliveries come on the test's own thread, as the first test checks. The refusal
// tests look at isListening and at the result of handOver instead.
class LinkChannelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X in place, so the pattern must be a writable
        // string. It makes the folder with mode 0700, which the channel needs: with 0755 the
        // listener refuses it.
        std::string pattern = (std::filesystem::temp_directory_path() / "tunnelry-links-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }

    void TearDown() override { std::filesystem::remove_all(folder); }

    // Sends raw bytes over the socket, as any program of the user could.
    void sendRaw(const std::string& bytes) const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder + "/link.socket";
        // Copies at most one byte less than the array holds, so the zeroed last byte still ends
        // the path.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // send may take only part of the bytes, so the loop goes on from sent. MSG_NOSIGNAL
            // turns a hang-up by the listener, possible in the middle of an overlong text, into an
            // error that ends the loop; SIGPIPE would end the whole test program.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        ::close(fd);
    }

    std::string folder;
    std::vector<std::string> delivered;
    std::vector<std::thread::id> deliveryThreads;
    // The callback holds this, so a listener that uses it must end before the fixture does. The
    // tests keep theirs as locals of the test body, which are gone before TearDown.
    LinkListener::Delivery record = [this](const std::string& link) {
        delivered.push_back(link);
        deliveryThreads.push_back(std::this_thread::get_id());
    };
};

TEST_F(LinkChannelTest, HandedOverLinkIsDeliveredOnTheMainThread)
{
    LinkListener listener(record, folder);
    ASSERT_TRUE(listener.isListening());
    // Sent from another thread, so that a delivery made on the caller's thread would record a
    // different id. The join comes before the wait, so handOver must return true while the main
    // thread is blocked.
    std::thread secondStart([this] { EXPECT_TRUE(LinkChannel::handOver("tnyvpn://abc&us", folder)); });
    secondStart.join();
    ASSERT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<std::string>{"tnyvpn://abc&us"});
    EXPECT_EQ(deliveryThreads.front(), std::this_thread::get_id());
}

TEST_F(LinkChannelTest, AStartWithoutALinkReachesTheRunningInstanceAsTheEmptyText)
{
    LinkListener listener(record, folder);
    ASSERT_TRUE(listener.isListening());
    EXPECT_TRUE(LinkChannel::handOver("", folder));
    ASSERT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<std::string>{""});
}

TEST_F(LinkChannelTest, NoRunningInstanceTakesNoLink)
{
    EXPECT_FALSE(LinkChannel::handOver("tnyvpn://abc&us", folder));
    {
        // The inner block ends the listener before the next hand-over. That call meets what the
        // destructor left behind, the one above a folder in which nothing had listened yet.
        LinkListener ended(record, folder);
        ASSERT_TRUE(ended.isListening());
    }
    EXPECT_FALSE(LinkChannel::handOver("tnyvpn://abc&us", folder));
}

TEST_F(LinkChannelTest, StaleSocketOfAnEndedInstanceIsReplaced)
{
    // A socket name left behind, as by an instance that was killed.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (folder + "/link.socket").c_str(), sizeof address.sun_path - 1);
    // bind creates the name in the folder and close does not remove it, so a later connect finds a
    // socket file with nobody behind it.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    EXPECT_FALSE(LinkChannel::handOver("tnyvpn://abc&us", folder));

    LinkListener listener(record, folder);
    ASSERT_TRUE(listener.isListening());
    EXPECT_TRUE(LinkChannel::handOver("tnyvpn://abc&us", folder));
    EXPECT_TRUE(waitUntil([this] { return delivered.size() == 1; }));
}

TEST_F(LinkChannelTest, OnlyOneInstanceListens)
{
    LinkListener first(record, folder);
    // The first listener is still alive here, so its socket must not be taken for a leftover and
    // replaced as in the test above.
    LinkListener second(record, folder);
    EXPECT_TRUE(first.isListening());
    EXPECT_FALSE(second.isListening());
}

TEST_F(LinkChannelTest, FolderOthersMayEnterIsNotUsed)
{
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    LinkListener listener(record, folder);
    EXPECT_FALSE(listener.isListening());
    EXPECT_FALSE(LinkChannel::handOver("tnyvpn://abc&us", folder));
}

TEST_F(LinkChannelTest, SymlinkedFolderIsNotUsed)
{
    const std::string link = folder + "/elsewhere";
    // The link leads back to the folder itself, which the other tests use with success, so only
    // the symlink can be the reason for the refusal.
    ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
    LinkListener listener(record, link);
    EXPECT_FALSE(listener.isListening());
}

TEST_F(LinkChannelTest, OverlongTextIsDroppedAndLaterLinksStillArrive)
{
    LinkListener listener(record, folder);
    ASSERT_TRUE(listener.isListening());
    // One byte over the limit. handOver refuses it on the sending side; sendRaw goes round that
    // check, so the listener has to apply the limit itself.
    const std::string overlong(LinkChannel::kMaximumLinkLength + 1, 'a');
    EXPECT_FALSE(LinkChannel::handOver(overlong, folder));
    sendRaw(overlong);
    sendRaw("tnyvpn://after&us");
    ASSERT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<std::string>{"tnyvpn://after&us"});
}

TEST_F(LinkChannelTest, LinkArrivingDuringADeliveryWaitsForItsEnd)
{
    bool inside = false;
    bool nested = false;
    LinkListener::Delivery delivery = [&](const std::string& link) {
        // Latches: once a delivery starts while another is inside, nested stays true to the end of
        // the test.
        nested = nested || inside;
        delivered.push_back(link);
        // Only the first link goes on from here. Without this return the second would hand over a
        // link again on every delivery.
        if (link != "tnyvpn://first&us")
            return;
        // A modal alert runs a nested event loop while the first link is
        // being handled.
        inside = true;
        EXPECT_TRUE(LinkChannel::handOver("tnyvpn://second&us", folder));
        // Up to 5 ms a round gives the second link time to come too early. Without these rounds
        // even a listener that delivers in the middle of a delivery could pass.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        inside = false;
    };
    LinkListener listener(delivery, folder);
    ASSERT_TRUE(LinkChannel::handOver("tnyvpn://first&us", folder));
    ASSERT_TRUE(waitUntil([this] { return delivered.size() == 2; }));
    EXPECT_FALSE(nested);
    EXPECT_EQ(delivered, (std::vector<std::string>{"tnyvpn://first&us", "tnyvpn://second&us"}));
}

}  // namespace
}  // namespace tunnelry::platform
