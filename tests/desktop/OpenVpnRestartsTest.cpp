// A restart of OpenVPN's connection and its connection up again, read from
// the relayed output: OpenVPN 2.6's lines as it prints them, cut where the
// runner cuts its chunks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/OpenVpnRestarts.h"

namespace tunnelry::desktop {
namespace {

// Two lines for one restart. The first also ends in "restarting" but must not count by itself: the
// cut case below expects nothing from it until the SIGUSR1 line is whole.
constexpr const char* kPingRestart = "2027-01-02 20:11:40 [srv] Inactivity timeout (--ping-restart), restarting\n"
                                     "2027-01-02 20:11:40 SIGUSR1[soft,ping-restart] received, process restarting\n";
// Other words in the brackets than after a ping timeout, yet the same result is expected.
constexpr const char* kAskedFor = "2027-01-02 20:11:40 SIGUSR1[hard,] received, process restarting\n";
constexpr const char* kPause = "2027-01-02 20:11:41 Restart pause, 5 second(s)\n";
constexpr const char* kUp = "2027-01-02 20:11:47 Initialization Sequence Completed\n";
constexpr const char* kExit = "2027-01-02 20:11:50 SIGTERM[hard,] received, process exiting\n";

// appends and told run in parallel, one entry each per append; nullopt means that the append told
// nothing new.
struct RestartCase {
    const char* name;
    std::vector<std::string> appends;  // as the log view is given them
    std::vector<std::optional<OpenVpnLink>> told;  // after each append
};

// GoogleTest finds this by argument-dependent lookup and names the case in a failure.
void PrintTo(const RestartCase& c, std::ostream* out)
{
    *out << c.name;
}

class OpenVpnRestartWatchTest : public ::testing::TestWithParam<RestartCase> {};

TEST_P(OpenVpnRestartWatchTest, TellsTheLastWordsOfEachAppendOnce)
{
    // One watch takes all the appends of a case, since words cut in two are only found if it
    // remembers the earlier append.
    OpenVpnRestartWatch watch;
    const RestartCase& c = GetParam();
    // An assertion, not an expectation: the loop indexes told by the position in appends.
    ASSERT_EQ(c.appends.size(), c.told.size());
    for (std::size_t i = 0; i < c.appends.size(); ++i)
        EXPECT_EQ(watch.take(c.appends[i]), c.told[i]) << "append " << i;
}

// Strings, because the cut cases need substr and concatenation.
const std::string pingRestart = kPingRestart;
const std::string up = kUp;
constexpr auto kRestarting = OpenVpnLink::Restarting;
constexpr auto kIsUp = OpenVpnLink::Up;

// The cases have no name generator, so GoogleTest numbers them and their names may hold spaces.
// The restart is cut 12 characters before its end, into "... received, process" and " restarting";
// up is cut after 30, into "... Initializa" and "tion Sequence Completed". Each piece gets a line
// feed in front, which the watch has to see past. "process restarting" without its signal tells
// nothing.
INSTANTIATE_TEST_SUITE_P(
    OpenVpnLines, OpenVpnRestartWatchTest,
    ::testing::Values(
        RestartCase{"a ping timeout", {kPingRestart}, {kRestarting}},
        RestartCase{"the soft restart asked for", {kAskedFor}, {kRestarting}},
        RestartCase{"the pause before trying again", {kPause}, {kRestarting}},
        RestartCase{"up again", {kUp}, {kIsUp}},
        RestartCase{"a restart then up in one append: the later counts", {std::string(kPingRestart) + kUp}, {kIsUp}},
        RestartCase{"up then a restart in one append", {std::string(kUp) + kAskedFor}, {kRestarting}},
        RestartCase{"words already told are not told again", {kPingRestart, "\n2027-01-02 20:11:41 ...\n"},
                    {kRestarting, std::nullopt}},
        RestartCase{"the restart cut in two by the runner's line feed",
                    {"\n" + pingRestart.substr(0, pingRestart.size() - 12), "\n" + pingRestart.substr(pingRestart.size() - 12)},
                    {std::nullopt, kRestarting}},
        RestartCase{"up cut in two", {"\n" + up.substr(0, 30), "\n" + up.substr(30)}, {std::nullopt, kIsUp}},
        RestartCase{"an exit is no restart", {kExit}, {std::nullopt}},
        RestartCase{"other lines say nothing",
                    {"2027-01-02 20:11:39 TUN/TAP device tun0 opened\n", "process restarting\n"},
                    {std::nullopt, std::nullopt}}));

}  // namespace
}  // namespace tunnelry::desktop
