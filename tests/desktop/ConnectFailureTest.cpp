// The causes read from OpenVPN's relayed output: its own lines as OpenVPN
// 2.6 prints them, cut where the runner cuts its chunks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/ConnectFailure.h"

namespace tunnelry::desktop {
namespace {

constexpr const char* kRefused = "2027-01-02 19:42:01 TCP: connect to [AF_INET]127.0.0.1:1999 failed: Connection refused\n";
constexpr const char* kTimedOut = "2027-01-02 19:42:08 TCP: connect to [AF_INET]127.0.0.1:1998 failed: Connection timed out\n";
constexpr const char* kUnreachable = "2027-01-02 19:42:17 TCP: connect to [AF_INET]10.99.0.1:1194 failed: Network is unreachable\n";
// The second line names no cause of its own that the watch may take: the result has to stay
// Rejected after it.
constexpr const char* kRejected = "2027-01-02 19:42:01 AUTH: Received control message: AUTH_FAILED\n"
                                  "2027-01-02 19:42:01 SIGTERM[soft,auth-failure] received, process exiting\n";
constexpr const char* kNoTun = "2027-01-02 19:42:05 ERROR: Cannot open TUN/TAP dev /dev/net/tun: No such file or directory (errno=2)\n"
                               "2027-01-02 19:42:05 Exiting due to fatal error\n";
constexpr const char* kNoCa = "Options error: --ca fails with '/usr/share/tunnelry/provider-ca.pem': No such file or directory (errno=2)\n"
                              "Options error: Please correct these errors.\n";

// One run of output, split into the pieces that take() receives in order, and the cause expected
// after the last of them. An empty cause means that the output must not be read as any known
// failure.
struct OutputCase {
    const char* name;
    std::vector<std::string> appends;  // as the log view is given them
    std::optional<ConnectFailure> cause;
};

// GoogleTest finds this overload by the argument's type and prints the case's name on a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* out)
{
    *out << c.name;
}

// The runner's own line feed before a chunk that ends at at.
std::vector<std::string> cutAt(const std::string& text, std::size_t at)
{
    // Both pieces get a line feed in front, so a line that was cut arrives with a break in its
    // middle which OpenVPN never wrote. The watch has to recognise the words across it. The
    // position must not exceed the text's length, or substr() throws.
    return {"\n" + text.substr(0, at), "\n" + text.substr(at)};
}

std::string repeated(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

class OutputWatch : public ::testing::TestWithParam<OutputCase> {};

// The cause is read once, after all pieces have been taken, so the cases state only the final
// result and not what the watch held in between.
TEST_P(OutputWatch, KeepsTheLastCauseOpenVpnReported)
{
    OpenVpnOutputWatch watch;
    for (const std::string& append : GetParam().appends)
        watch.take(append);
    EXPECT_EQ(watch.cause(), GetParam().cause);
}

// The path is 3908 characters long: a slash, 3900 letters and "/ca.pem". Cut at 1024, the first
// piece holds the 32 characters up to the opening quote and 992 of the path, so the words before
// the path and the reason after it arrive far apart. This constant must stay above kLongNoCa,
// which is built from it during start-up in order of definition.
const std::string kLongCaPath = "/" + repeated("a", 3900) + "/ca.pem";
const std::string kLongNoCa = "Options error: --ca fails with '" + kLongCaPath + "': No such file or directory (errno=2)\n";

// The cuts fall inside the words looked for: at 50, kRejected splits into "control message" and ":
// AUTH_FAILED", and at 70, kRefused splits into "failed: Co" and "nnection refused". The two
// "Permission denied" cases show that the start of a line is not enough, since the reason at its
// end decides. In the cases with several causes the later one replaces the earlier, also within a
// single append, while a line without a cause, such as the restart pause, leaves the last one
// standing.
INSTANTIATE_TEST_SUITE_P(
    Lines, OutputWatch,
    ::testing::Values(
        OutputCase{"Refused", {std::string("\n") + kRefused}, ConnectFailure::NoAnswer},
        OutputCase{"TimedOut", {std::string("\n") + kTimedOut}, ConnectFailure::NoAnswer},
        OutputCase{"Unreachable", {std::string("\n") + kUnreachable}, ConnectFailure::NoAnswer},
        OutputCase{"Rejected", {std::string("\n") + kRejected}, ConnectFailure::Rejected},
        OutputCase{"NoTunDevice", {std::string("\n") + kNoTun}, ConnectFailure::NoTunDevice},
        OutputCase{"CaMissing", {std::string("\n") + kNoCa}, ConnectFailure::CaMissing},
        OutputCase{"RejectedCutByAChunk", cutAt(kRejected, 50), ConnectFailure::Rejected},
        OutputCase{"RefusedCutByAChunk", cutAt(kRefused, 70), ConnectFailure::NoAnswer},
        OutputCase{"LongCaPathAcrossChunks", cutAt(kLongNoCa, 1024), ConnectFailure::CaMissing},
        OutputCase{"TunDeviceNotAllowedIsNotMissing",
                   {"\nERROR: Cannot open TUN/TAP dev /dev/net/tun: Permission denied (errno=13)\n"},
                   std::nullopt},
        OutputCase{"UnreadableCaIsNotMissing",
                   {"\nOptions error: --ca fails with 'ca.pem': Permission denied (errno=13)\n"},
                   std::nullopt},
        OutputCase{"ConnectionMadeSaysNothing",
                   {"\nAttempting to establish TCP connection with [AF_INET]127.0.0.1:1194\n"
                    "TCP connection established with [AF_INET]127.0.0.1:1194\n"},
                   std::nullopt},
        OutputCase{"HalfTheWordsSayNothing", {"\n2027-01-02 AUTH: Received control message: AUTH_FA"}, std::nullopt},
        OutputCase{"RefusedThenRejected", {std::string("\n") + kRefused, std::string("\n") + kRejected},
                   ConnectFailure::Rejected},
        OutputCase{"RejectedThenRefusedThenQuiet",
                   {std::string("\n") + kRejected, std::string("\n") + kRefused, "\nRestart pause, 1 second(s)\n"},
                   ConnectFailure::NoAnswer},
        OutputCase{"BothInOneAppendLastWins", {std::string("\n") + kNoTun + kRefused}, ConnectFailure::NoAnswer}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// Two things have to go: the cause already found and the unfinished line kept for joining with the
// next piece.
TEST(OutputWatchClear, ForgetsTheCauseAndWhatWasKept)
{
    OpenVpnOutputWatch watch;
    watch.take(std::string("\n") + kRejected);
    // Leaves a line open, the first half of the rejection message.
    watch.take("\n2027-01-02 AUTH: Received control ");
    watch.clear();
    EXPECT_EQ(watch.cause(), std::nullopt);
    // Completes the words begun before clear(). If the kept half had survived, the two would join
    // to "Received control message: AUTH_FAILED" and report a cause from the earlier attempt.
    watch.take("message: AUTH_FAILED\n");
    EXPECT_EQ(watch.cause(), std::nullopt);
}

// Without a cause the text is the common words alone, with no colon after them.
TEST(CouldNotConnectText, NamesEachCauseAfterTheCommonWords)
{
    EXPECT_EQ(couldNotConnectText(std::nullopt), "Could not connect");
    EXPECT_EQ(couldNotConnectText(ConnectFailure::Rejected), "Could not connect: the user name or password was rejected");
    EXPECT_EQ(couldNotConnectText(ConnectFailure::NoAnswer), "Could not connect: the server did not answer");
    EXPECT_EQ(couldNotConnectText(ConnectFailure::NoTunDevice), "Could not connect: no tun device");
    EXPECT_EQ(couldNotConnectText(ConnectFailure::CaMissing), "Could not connect: the provider's CA is missing");
}

}  // namespace
}  // namespace tunnelry::desktop
