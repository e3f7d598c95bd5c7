// Where each of the installation's binaries and resources lies. An
// installation and the build tree share one shape under their prefix:
//   <prefix>/bin/tunnelry                       the program
//   <prefix>/libexec/tunnelry/tunnelry-helper   the root helper
//   <prefix>/libexec/tunnelry/tunnelry-dns      OpenVPN's up/down script
//   <prefix>/share/tunnelry when installed, <prefix>/resources in the build
//   tree: the resources, the OpenVPN that the program runs among them.
// Every binary finds its siblings from its own place by these rules.
#pragma once

#include <string>

namespace tunnelry::posix {

// The folder of the running executable; empty when it cannot be read.
std::string executableFolder();

// The prefix of the running program, which lies in <prefix>/bin; empty when
// the executable's path cannot be read.
std::string programPrefix();

// The prefix of a running root-side binary, which lies in
// <prefix>/libexec/tunnelry; empty when the executable's path cannot be read.
std::string rootSidePrefix();

// The resources folder under prefix.
std::string resourcesFolderUnder(const std::string& prefix);

// The root side's binaries under prefix; empty when prefix is.
std::string helperPathUnder(const std::string& prefix);
std::string nameServerScriptUnder(const std::string& prefix);
std::string openvpnPathUnder(const std::string& prefix);

// The resources that a configuration run as root may name or be: the
// provider's CA and the shipped client.conf; empty when prefix is.
std::string providerCaUnder(const std::string& prefix);
std::string clientConfigurationUnder(const std::string& prefix);

}  // namespace tunnelry::posix
