// OpenVPN's state lines as the root side reads them, and the state message
// as the program decodes it: only a well-formed line or message with a name
// of OpenVPN's fixed set ever yields a state.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/HelperProtocol.h"
#include "protocol/OpenVpnState.h"

namespace tunnelry::helper {
namespace {

TEST(OpenVpnState, OnlyAWellFormedStateLineWithAKnownNameGivesItsState)
{
    const std::vector<std::pair<std::string, std::optional<OpenVpnState>>> cases{
        {">STATE:1700000000,RECONNECTING,SIGUSR1,,,,,", OpenVpnState::Reconnecting},
        {">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.2,10.9.0.1,1194,,", OpenVpnState::Connected},
        {">STATE:1700000000,WAIT,,,,,,", OpenVpnState::Wait},
        {">STATE:1700000000,TCP_CONNECT", OpenVpnState::TcpConnect},
        {">STATE:1,AUTH_PENDING,,", OpenVpnState::AuthPending},
        {">STATE:1700000000,EXITING,SIGTERM,,,,,", OpenVpnState::Exiting},
        {">STATE:1700000000,connected,,", std::nullopt},
        {">STATE:1700000000,CONNECTED2,,", std::nullopt},
        {">STATE:1700000000,,CONNECTED", std::nullopt},
        {">STATE:,CONNECTED,,", std::nullopt},
        {">STATE:17x0,CONNECTED,,", std::nullopt},
        {">STATE:-1,CONNECTED,,", std::nullopt},
        {">STATE:123456789012345678901,CONNECTED,,", std::nullopt},
        {">STATE:1700000000", std::nullopt},
        {" >STATE:1700000000,CONNECTED,,", std::nullopt},
        {">LOG:1700000000,N,>STATE:1,CONNECTED,,", std::nullopt},
        {">INFO:OpenVPN Management Interface Version 5", std::nullopt},
        {"SUCCESS: real-time state notification set to ON", std::nullopt},
        {"1700000000,CONNECTED,SUCCESS,,,,,", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, state] : cases)
        EXPECT_EQ(stateOfLine(line), state) << line;
}

TEST(OpenVpnState, LinesAreCutAtLineFeedsAcrossReadsAndAnOverlongLineIsDroppedWhole)
{
    ManagementLineReader reader;
    EXPECT_EQ(reader.take(">STATE:1,CONN"), std::vector<std::string>{});
    EXPECT_EQ(reader.take("ECTED,,\r\n>STATE:2,WAIT\n\n"),
              (std::vector<std::string>{">STATE:1,CONNECTED,,", ">STATE:2,WAIT", ""}));

    const std::string overlong(ManagementLineReader::kMaxLine + 1, 'x');
    EXPECT_EQ(reader.take(overlong.substr(0, 300)), std::vector<std::string>{});
    EXPECT_EQ(reader.take(overlong.substr(300) + ">STATE:3,CONNECTED\n>STATE:4,RECONNECTING\n"),
              std::vector<std::string>{">STATE:4,RECONNECTING"});

    const std::string longest(ManagementLineReader::kMaxLine, 'y');
    EXPECT_EQ(reader.take(longest + "\n"), std::vector<std::string>{longest});
}

TEST(OpenVpnState, AStateMessageDecodesOnlyWhenItIsExactlyAKnownName)
{
    for (const auto state : {OpenVpnState::Connecting, OpenVpnState::Reconnecting, OpenVpnState::Connected,
                             OpenVpnState::AuthPending})
        EXPECT_EQ(decodeStateMessage(encodeStateMessage(state)), state);
    EXPECT_EQ(encodeStateMessage(OpenVpnState::Reconnecting), "TRECONNECTING");
    const std::string kind = kindOnly(MessageKind::State);
    for (const std::string& bytes : {std::string(), kind, kind + "CONNECTED ", kind + "CONNECTED\n",
                                    kind + std::string("CONNECTED\0", 10), kind + "connected",
                                    std::string("SCONNECTED"), kind + "CONNECTED,SUCCESS"})
        EXPECT_EQ(decodeStateMessage(bytes), std::nullopt) << bytes;
}

}  // namespace
}  // namespace tunnelry::helper
