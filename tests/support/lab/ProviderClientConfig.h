// The program as a provider with its own CA ships it, for runs against the
// test server: client.conf with the server's CA, and the platform set up
// around it.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "OpenVpnTestServer.h"
#include "TestSupport.h"
#include "platform/linux/LinuxInterfaceList.h"

namespace tunnelry::test {

// The shipped client.conf for the test server: its "ca" line replaced by
// the server's CA inline and a check of the server's certificate name.
inline std::string providerClientConfig(const std::string& shipped, const OpenVpnTestServer& server)
{
    return std::regex_replace(shipped, std::regex("\nca [^\n]*\n"),
                              "\n" + server.inlineCaBlock() + "verify-x509-name " + OpenVpnTestServer::kServerName +
                                  " name\n");
}

// In the platform's resources the link to the system's OpenVPN and the
// given client.conf; the real interface list; and a Config whose command
// list finds the real killall, which reaches only the processes of the
// test's own namespace, with stubs for the launch's driver commands.
inline Config providerRunConfig(TestPlatform& platform, const std::string& clientConfig)
{
    const std::filesystem::path resources = platform.folders->resources;
    std::filesystem::create_symlink(std::filesystem::read_symlink(TUNNELRY_BUILD_RESOURCES "/openvpn"),
                                    resources / "openvpn");
    std::ofstream(resources / "client.conf") << clientConfig;
    platform.interfaces = std::make_unique<platform::LinuxInterfaceList>();
    Config config = testConfig(platform);
    for (const char* name : {"chmod", "chown", "kextunload", "kextload"})
        platform.recordingStub(name);
    config.commandSearchList = platform.stubFolder().string() + ":/usr/bin:/bin";
    return config;
}

}  // namespace tunnelry::test
