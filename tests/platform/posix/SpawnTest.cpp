// The spawn routine of the root side: a command gets its standard streams and
// the descriptors passed on to it, and nothing else of its parent's.
#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/SealedCopy.h"
#include "platform/posix/Spawn.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

namespace tunnelry::test {
namespace {

// What the command writes to its standard output, and its exit status.
std::pair<std::string, int> outputOf(const std::string& script, std::span<const int> passedOn)
{
    int pipe[2];
    EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    UniqueFd readEnd(pipe[0]);
    UniqueFd writeEnd(pipe[1]);
    const char* const argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    const posix::SpawnResult started =
        posix::spawn(argv[0], argv, {.standardOutput = writeEnd.get(), .passedOn = passedOn});
    writeEnd.reset();
    if (started.pid < 0)
        return {"", -started.error};
    std::string output(4096, '\0');
    output.resize(posix::readAll(readEnd.get(), output.data(), output.size()));
    const int status = posix::waitForExit(started.pid);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Spawn, ACommandReadsTheSealedCopyPassedOnAndGetsNoOtherDescriptor)
{
    const UniqueFd copy = posix::sealedCopy("user\npassword\n", "spawn-test");
    ASSERT_TRUE(copy);
    // One of the parent's that is close-on-exec, and one that is not.
    const UniqueFd closing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const UniqueFd inheritable(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(closing && inheritable);
    const std::string passed = std::to_string(copy.get());
    const int passedOn[] = {copy.get()};
    // Read twice, as OpenVPN reads its credentials again at a reconnect.
    const auto [output, status] = outputOf(
        "cat /proc/self/fd/" + passed + " /proc/self/fd/" + passed + "; for fd in " +
            std::to_string(closing.get()) + " " + std::to_string(inheritable.get()) +
            "; do [ -e /proc/self/fd/$fd ] && echo leaked $fd; done; exit 0",
        passedOn);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "user\npassword\nuser\npassword\n");
}

TEST(Spawn, AStandardStreamIsNoDescriptorToPassOn)
{
    const int passedOn[] = {STDIN_FILENO};
    EXPECT_EQ(outputOf("exit 0", passedOn).second, -EINVAL);
}

TEST(SealedCopy, CannotBeWrittenShrunkOrGrown)
{
    const UniqueFd copy = posix::sealedCopy("checked\n", "sealed-copy-test");
    ASSERT_TRUE(copy);
    const UniqueFd reopened(::open(("/proc/self/fd/" + std::to_string(copy.get())).c_str(), O_RDWR));
    ASSERT_TRUE(reopened);
    EXPECT_LT(::write(reopened.get(), "x", 1), 0);
    EXPECT_NE(::ftruncate(reopened.get(), 0), 0);
    EXPECT_NE(::ftruncate(reopened.get(), 100), 0);
    EXPECT_EQ(::fcntl(copy.get(), F_ADD_SEALS, 0), -1) << "the seals themselves are sealed";
    char text[16] = {};
    EXPECT_EQ(::pread(reopened.get(), text, sizeof text, 0), 8);
    EXPECT_STREQ(text, "checked\n");
}

}  // namespace
}  // namespace tunnelry::test
