// The built-in values of a Tunnelry build, gathered in one place. The
// program reads them from the compiled-in defaults; tests build their own.
#pragma once

#include <string>

namespace tunnelry {

struct Config {
    std::string serviceBaseUrl;          // scheme and host, no trailing slash
    std::string serverListChannel;       // app= value of the server list
    std::string serverDomainSuffix;      // begins with "."
    std::string fallbackServerDomain;
    std::string fallbackServerAddress;
    std::string supportFolderName;
    std::string authorizationRightName;  // reverse-DNS right name
    std::string commandSearchList;       // PATH-style list of command folders
    std::string caBundle;                // empty: the system's trust store
    std::string packagePublicKey;        // Ed25519 public key, hex
    std::string elevationProgram;        // starts the root helper when not root

    std::string defaultServer() const { return "us" + serverDomainSuffix; }

    // The values compiled into this build.
    static Config builtIn();
};

}  // namespace tunnelry
