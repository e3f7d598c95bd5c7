// The OpenVPN run that the root side takes: the program's own vector, with
// a server text that cannot begin an option: no host name begins with "-".
#include <gtest/gtest.h>

#include "protocol/CommandShapes.h"

namespace tunnelry::helper {
namespace {

CommandRules rules()
{
    return CommandRules{.searchList = builtInSearchList(),
                        .openvpnPath = "/opt/tunnelry/share/tunnelry/openvpn",
                        .files = {.kextPath = "/home/u/.local/share/Tunnelry/tun.kext",
                                  .configPath = "/opt/tunnelry/share/tunnelry/client.conf",
                                  .credentialsPath = "/run/user/1000/tunnelry/787654321012"}};
}

std::vector<std::string> openvpnRun(const std::string& server)
{
    const CommandRules r = rules();
    return {r.openvpnPath, "--remote", server, "1194", "tcp", "--config", r.files.configPath, "--auth-user-pass",
            r.files.credentialsPath};
}

TEST(CommandShapes, AServerTextBeginningWithAHyphenIsRefused)
{
    for (const auto& [server, shape] : std::vector<std::pair<std::string, Shape>>{
             {"us.vpn.example.test", Shape::OpenVpnRun},
             {"", Shape::OpenVpnRun},
             {"a host with spaces", Shape::OpenVpnRun},
             {"-x.vpn.example.test", Shape::None},
             {"--up", Shape::None},
             {"--x.vpn.example.test", Shape::None}})
        EXPECT_EQ(shapeOf(openvpnRun(server), rules()), shape) << server;
}

}  // namespace
}  // namespace tunnelry::helper
