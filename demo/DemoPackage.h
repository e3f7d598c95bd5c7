// The demo's driver package: a ZIP holding the tun.kext bundle whose
// Info.plist names the tun module, and its Ed25519 signature by the demo's
// own key, as a provider publishes them.
#pragma once

#include <string>
#include <string_view>

namespace tunnelry::demo {

// Writes the package to zipPath with minizip and returns its bytes. Throws
// std::runtime_error when it cannot.
std::string makeDriverPackage(const std::string& zipPath);

// The 64-byte Ed25519 signature of package under the private key in the PEM
// file. Throws std::runtime_error when the key cannot be read or used.
std::string signPackage(std::string_view package, const std::string& privateKeyPath);

}  // namespace tunnelry::demo
