// The shipped client.conf as a provider with its own CA ships it for the
// test server: its "ca" line replaced by the server's CA inline and a check
// of the server's certificate name.
#pragma once

#include <regex>
#include <string>

#include "OpenVpnTestServer.h"

namespace tunnelry::test {

inline std::string providerClientConfig(const std::string& shipped, const OpenVpnTestServer& server)
{
    return std::regex_replace(shipped, std::regex("\nca [^\n]*\n"),
                              "\n" + server.inlineCaBlock() + "verify-x509-name " + OpenVpnTestServer::kServerName +
                                  " name\n");
}

}  // namespace tunnelry::test
