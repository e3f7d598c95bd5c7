// The hand-over of activation links between instances, over the real socket
// in a private folder of the test's own, with a real Qt event loop.
#include "platform/linux/LinkChannel.h"

#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tunnelry::platform {
namespace {

using test::waitUntil;

// Each test gets a fresh folder, and both ends of the channel are pointed at it. The listener
// answers from the test thread's Qt event loop, so a second start that needs an answer must run on
// another thread while this one keeps the loop turning through waitUntil. A blocking hand-over
// made here to a live listener would wait for an answer that this very thread has to give.
class LinkChannelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, hence the writable string, and creates
        // the folder with mode 0700. The tests that expect a held lock depend on that mode.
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
        // The address was zeroed and one byte is left over, so the path stays terminated. A path
        // longer than sun_path would be cut, so the temporary folder's path has to be short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // One send may take only part of the text, hence the loop. The listener may also hang
            // up before the end, and without MSG_NOSIGNAL that would kill the test process with
            // SIGPIPE.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        ::close(fd);
    }

    // A hand-over from another start, on a thread of its own: it waits for
    // the answer, which the listener gives from this thread's event loop.
    std::future<bool> handOverFromAnotherStart(const std::string& link) const
    {
        // The async policy is needed: a deferred call would not run until get(), and ready() would
        // never see it finish. The link is copied because the thread may outlive the caller's
        // argument.
        return std::async(std::launch::async, [this, link] { return LinkChannel::handOver(link, folder); });
    }

    std::future<LinkChannel::Start> startAnother(const std::string& link, std::chrono::milliseconds patience) const
    {
        return std::async(std::launch::async,
                          [this, link, patience] { return LinkChannel::start(link, folder, patience); });
    }

    // Polls with a zero wait and leaves the waiting to waitUntil. Blocking on the future itself
    // would stop the event loop that the other thread's answer comes from.
    template <typename T>
    static bool ready(std::future<T>& result, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         timeout);
    }

    // On failure this records a test failure and returns a default lock instead of dereferencing
    // an empty optional, so the calling test runs on and fails at its own checks.
    InstanceLock takeLock() const
    {
        std::optional<InstanceLock> lock = InstanceLock::take(folder);
        EXPECT_TRUE(lock && lock->held());
        return lock ? std::move(*lock) : InstanceLock();
    }

    std::string folder;
    std::vector<std::string> delivered;
    // Filled in step with delivered, one entry for each delivery.
    std::vector<std::thread::id> deliveryThreads;
    LinkListener::Delivery record = [this](const std::string& link) {
        delivered.push_back(link);
        deliveryThreads.push_back(std::this_thread::get_id());
    };
};

TEST_F(LinkChannelTest, HandedOverLinkIsDeliveredOnTheMainThread)
{
    // The lock is declared before the listener and so destroyed after it: the folder stays locked
    // until the listener has gone.
    const InstanceLock lock = takeLock();
    LinkListener listener(record, lock, folder);
    ASSERT_TRUE(listener.isListening());
    std::future<bool> secondStart = handOverFromAnotherStart("tnyvpn://abc&us");
    ASSERT_TRUE(ready(secondStart));
    EXPECT_TRUE(secondStart.get());
    // A true hand-over means the link was taken, not that it was already delivered, so the
    // delivery is waited for separately.
    ASSERT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<std::string>{"tnyvpn://abc&us"});
    EXPECT_EQ(deliveryThreads.front(), std::this_thread::get_id());
}

TEST_F(LinkChannelTest, AStartWithoutALinkReachesTheRunningInstanceAsTheEmptyText)
{
    const InstanceLock lock = takeLock();
    LinkListener listener(record, lock, folder);
    ASSERT_TRUE(listener.isListening());
    std::future<bool> secondStart = handOverFromAnotherStart("");
    ASSERT_TRUE(ready(secondStart));
    EXPECT_TRUE(secondStart.get());
    // This counts entries, not characters: one delivery of the empty text makes the vector
    // non-empty.
    ASSERT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<std::string>{""});
}

TEST_F(LinkChannelTest, NoRunningInstanceTakesNoLink)
{
    // Calling this directly on the test thread is fine here, as no listener exists whose answer
    // would need the event loop.
    EXPECT_FALSE(LinkChannel::handOver("tnyvpn://abc&us", folder));
    {
        const InstanceLock lock = takeLock();
        LinkListener ended(record, lock, folder);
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
    // bind creates the socket's name in the folder and close does not remove it. As nothing ever
    // listens on it, a later connect finds the file but is refused.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    EXPECT_FALSE(LinkChannel::handOver("tnyvpn://abc&us", folder));

    const InstanceLock lock = takeLock();
    // Binding to a name that already exists fails, so the listener can only come up here if the
    // stale name is removed first.
    LinkListener listener(record, lock, folder);
    ASSERT_TRUE(listener.isListening());
    std::future<bool> secondStart = handOverFromAnotherStart("tnyvpn://abc&us");
    ASSERT_TRUE(ready(secondStart));
    EXPECT_TRUE(secondStart.get());
    EXPECT_TRUE(waitUntil([this] { return delivered.size() == 1; }));
}

TEST_F(LinkChannelTest, OnlyOneProcessHoldsTheLock)
{
    const std::optional<InstanceLock> first = InstanceLock::take(folder);
    ASSERT_TRUE(first && first->held());
    // The lock must also refuse its own process. A traditional POSIX record lock would not, since
    // it belongs to the process as a whole.
    EXPECT_FALSE(InstanceLock::take(folder).has_value());
    // Another process of the user, as a second start is.
    const pid_t child = ::fork();
    // The child reports through its exit code, 0 when the lock was refused. It leaves with _exit
    // so that it neither runs on into the remaining tests nor cleans up the parent's folder.
    if (child == 0)
        ::_exit(InstanceLock::take(folder).has_value() ? 1 : 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LinkChannelTest, FolderOthersMayEnterIsNotUsed)
{
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // take has three results: an empty optional when another holder exists, a held lock, and, as
    // here, a lock that is not held because the folder is unfit. A listener given the last kind
    // does not listen.
    const std::optional<InstanceLock> lock = InstanceLock::take(folder);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->held());
    LinkListener listener(record, *lock, folder);
    EXPECT_FALSE(listener.isListening());
    EXPECT_FALSE(LinkChannel::handOver("tnyvpn://abc&us", folder));
}

TEST_F(LinkChannelTest, SymlinkedFolderIsNotUsed)
{
    // The link points at its own parent folder, whose mode is still 0700, so only the symlink can
    // be the reason for the refusal.
    const std::string link = folder + "/elsewhere";
    ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
    const std::optional<InstanceLock> lock = InstanceLock::take(link);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->held());
    LinkListener listener(record, *lock, link);
    EXPECT_FALSE(listener.isListening());
}

TEST_F(LinkChannelTest, OverlongTextIsDroppedAndLaterLinksStillArrive)
{
    const InstanceLock lock = takeLock();
    LinkListener listener(record, lock, folder);
    ASSERT_TRUE(listener.isListening());
    const std::string overlong(LinkChannel::kMaximumLinkLength + 1, 'a');
    EXPECT_FALSE(LinkChannel::handOver(overlong, folder));
    // Raw sending goes around the check in handOver, so here the listener itself has to drop the
    // text.
    sendRaw(overlong);
    sendRaw("no link of ours");
    std::future<bool> after = handOverFromAnotherStart("tnyvpn://after&us");
    ASSERT_TRUE(ready(after));
    EXPECT_TRUE(after.get());
    ASSERT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<std::string>{"tnyvpn://after&us"});
}

TEST_F(LinkChannelTest, LinkArrivingDuringADeliveryWaitsForItsEnd)
{
    bool inside = false;
    bool nested = false;
    LinkListener::Delivery delivery = [&](const std::string& link) {
        // Becomes true, and stays so, if any delivery begins while the first is still running.
        nested = nested || inside;
        delivered.push_back(link);
        if (link != "tnyvpn://first&us")
            return;
        // A modal alert runs a nested event loop while the first link is
        // being handled.
        inside = true;
        std::future<bool> second = handOverFromAnotherStart("tnyvpn://second&us");
        EXPECT_TRUE(ready(second));
        EXPECT_TRUE(second.get()) << "taken while the first is being handled";
        // Up to 50 turns of at most 5 ms each give the listener every chance to deliver the second
        // link too early.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        inside = false;
    };
    const InstanceLock lock = takeLock();
    LinkListener listener(delivery, lock, folder);
    std::future<bool> first = handOverFromAnotherStart("tnyvpn://first&us");
    ASSERT_TRUE(waitUntil([this] { return delivered.size() == 2; }));
    ASSERT_TRUE(ready(first));
    EXPECT_TRUE(first.get());
    EXPECT_FALSE(nested);
    EXPECT_EQ(delivered, (std::vector<std::string>{"tnyvpn://first&us", "tnyvpn://second&us"}));
}

TEST_F(LinkChannelTest, StartWhileAnInstanceRunsHandsItsLinkOverAndBecomesNoInstance)
{
    const InstanceLock lock = takeLock();
    LinkListener listener(record, lock, folder);
    std::future<LinkChannel::Start> start = startAnother("tnyvpn://abc&us", std::chrono::seconds(10));
    ASSERT_TRUE(ready(start));
    // A start's result holds the lock only when the outcome is Instance; with HandedOver or
    // Refused it is not held.
    const LinkChannel::Start outcome = start.get();
    EXPECT_EQ(outcome.outcome, LinkChannel::Outcome::HandedOver);
    EXPECT_FALSE(outcome.lock.held());
    EXPECT_TRUE(waitUntil([this] { return delivered == std::vector<std::string>{"tnyvpn://abc&us"}; }));
}

TEST_F(LinkChannelTest, StartWithNoInstanceBecomesTheInstance)
{
    const LinkChannel::Start outcome = LinkChannel::start("tnyvpn://abc&us", folder, std::chrono::seconds(10));
    EXPECT_EQ(outcome.outcome, LinkChannel::Outcome::Instance);
    EXPECT_TRUE(outcome.lock.held());
    // The lock lives inside outcome, so the folder stays taken for as long as that object exists.
    EXPECT_FALSE(InstanceLock::take(folder).has_value());
}

struct UnhandableCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::size_t linkLength;
    bool listening;  // the instance listens, or holds the lock and takes nothing
    const char* refusal;
};

class UnhandableLinkTest : public LinkChannelTest, public testing::WithParamInterface<UnhandableCase> {};

TEST_P(UnhandableLinkTest, IsRefusedWithOneLineNamingTheReason)
{
    const InstanceLock lock = takeLock();
    LinkListener listener(record, lock, folder);
    // A stopped listener with the lock still held leaves a start no way out: nobody takes its link
    // and it cannot become the instance, so it waits until its patience ends.
    if (!GetParam().listening)
        listener.stop();
    std::string link = "tnyvpn://";
    // linkLength counts the whole link. With 20, the 9 characters of the scheme are followed by 11
    // of filling.
    link.resize(GetParam().linkLength, 'c');
    // This patience is the "1 s" in the last refusal text below; the two must change together.
    std::future<LinkChannel::Start> start = startAnother(link, std::chrono::seconds(1));
    ASSERT_TRUE(ready(start));
    const LinkChannel::Start outcome = start.get();
    EXPECT_EQ(outcome.outcome, LinkChannel::Outcome::Refused);
    EXPECT_EQ(outcome.refusal, GetParam().refusal);
    EXPECT_FALSE(outcome.lock.held());
    EXPECT_TRUE(delivered.empty());
}

INSTANTIATE_TEST_SUITE_P(
    LinkChannel, UnhandableLinkTest,
    testing::Values(UnhandableCase{"OneByteTooLong", LinkChannel::kMaximumLinkLength + 1, true,
                                   "The link was not handed to the running instance: it is longer than 4096 bytes"},
                    UnhandableCase{"FarTooLong", 100000, true,
                                   "The link was not handed to the running instance: it is longer than 4096 bytes"},
                    UnhandableCase{"InstanceThatNeverEnds", 20, false,
                                   "The link was not handed to the running instance: it did not take it within 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkChannelTest, StartWhileTheInstanceEndsBecomesTheInstanceOnceItHasGone)
{
    // Held in an optional so that the test can release the lock at a moment of its choosing, while
    // the new start is already waiting.
    std::optional<InstanceLock> ending = takeLock();
    LinkListener listener(record, *ending, folder);
    // The end has begun: the instance still holds the lock while its
    // termination handler runs and its services are taken down.
    listener.stop();
    std::future<LinkChannel::Start> start = startAnother("tnyvpn://late&us", std::chrono::seconds(20));
    EXPECT_FALSE(ready(start, std::chrono::milliseconds(500))) << "became an instance beside the ending one";
    ending.reset();
    ASSERT_TRUE(ready(start));
    const LinkChannel::Start outcome = start.get();
    EXPECT_EQ(outcome.outcome, LinkChannel::Outcome::Instance);
    EXPECT_TRUE(outcome.lock.held());
    EXPECT_TRUE(delivered.empty()) << "the ending instance took no link";
}

// The directory iterator has a descriptor open itself and counts it. That happens in every call,
// so it cancels out when two counts are compared.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(LinkChannelTest, FloodOfConnectionsCostsNoMoreThanTheBoundsAndLinksGetThroughAfterIt)
{
    const InstanceLock lock = takeLock();
    LinkListener listener(record, lock, folder);
    // Counted once the listener is up, so its own listening socket is part of the baseline and
    // only accepted connections add to it.
    const std::size_t before = openDescriptors();
    // Another process of the user opens connections as fast as it can, sends
    // nothing and keeps them, for two seconds.
    const pid_t flooder = ::fork();
    if (flooder == 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (folder + "/link.socket").c_str(), sizeof address.sun_path - 1);
        std::vector<int> held;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end && held.size() < 900) {
            // Non-blocking, so that a full queue makes connect fail at once instead of holding the
            // flooder past its two seconds.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                held.push_back(fd);
            else if (fd >= 0)
                ::close(fd);
        }
        // If 900 connections are reached early, they are still kept open until the time is up; the
        // exit then closes them.
        while (std::chrono::steady_clock::now() < end)
            ::usleep(10000);
        ::_exit(0);
    }
    ASSERT_GT(flooder, 0);
    std::size_t most = before;
    int turns = 0;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the flooder lives, so this loop both serves the
    // listener and samples the descriptor count until the child has ended.
    while (::waitpid(flooder, &status, WNOHANG) == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        most = std::max(most, openDescriptors());
        ++turns;
    }
    EXPECT_LE(most, before + LinkListener::kMaximumConnections) << "descriptors held at once";
    // The flood lasts two seconds, so more than 20 turns means that a turn took less than 100 ms
    // on average.
    EXPECT_GT(turns, 20) << "the event loop kept turning";
    std::future<bool> after = handOverFromAnotherStart("tnyvpn://after&us");
    ASSERT_TRUE(ready(after));
    EXPECT_TRUE(after.get());
    EXPECT_TRUE(waitUntil([this] { return delivered == std::vector<std::string>{"tnyvpn://after&us"}; }));
}

TEST_F(LinkChannelTest, ConnectionThatSendsNothingIsClosedAfterItsTime)
{
    const InstanceLock lock = takeLock();
    LinkListener listener(record, lock, folder);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (folder + "/link.socket").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // recv returns 0 only once the other end has closed. On an open, silent connection the
    // non-blocking socket gives -1, so the check is false and does not block.
    const auto closedByListener = [fd] {
        char byte;
        return ::recv(fd, &byte, 1, 0) == 0;
    };
    // Two bounds: the connection must still be open after half its time, and must be closed within
    // three further times, which leaves room for a slow machine.
    EXPECT_FALSE(waitUntil(closedByListener, LinkListener::kConnectionTime / 2));
    EXPECT_TRUE(waitUntil(closedByListener, LinkListener::kConnectionTime * 3));
    ::close(fd);
    EXPECT_TRUE(delivered.empty());
}

}  // namespace
}  // namespace tunnelry::platform
