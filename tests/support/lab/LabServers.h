// The servers of a lab: the real OpenVPN test server in a namespace held
// beside the test's, dnsmasq, and an HTTP server of static files.
#pragma once

#include <filesystem>
#include <string>

#include "HeldNetworkNamespace.h"
#include "OpenVpnTestServer.h"

namespace tunnelry::test {

// The server started (OpenVpnTestServer::start) from inside the namespace,
// where it then lives; false when it did not start.
bool startServerIn(const HeldNetworkNamespace& where, OpenVpnTestServer& server, int port, int subnet);

// The shell command of a dnsmasq that answers on address:53 with only what
// answers gives (--address=/name/address ..., as shell words), and nothing
// of the machine's; its pid in pidFile, and every query in queryLog when
// one is given.
std::string dnsmasqCommand(const std::string& address, const std::filesystem::path& pidFile,
                           const std::string& answers, const std::filesystem::path& queryLog = {});

// An HTTP server of the folder's files on the port, on every address of
// the namespace, IPv6 too; its pid (it runs detached, so the caller kills
// it).
int startWebServer(const HeldNetworkNamespace& where, const std::filesystem::path& folder, int port);

}  // namespace tunnelry::test
