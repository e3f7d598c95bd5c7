// The driver package check: an Ed25519 signature by the provider over the
// package's exact bytes, against the public key compiled into the build.
#pragma once

#include <string_view>

namespace tunnelry {

// True when publicKeyHex is an Ed25519 public key as a build carries it:
// exactly 64 hexadecimal digits (32 bytes), either letter case.
bool isPackagePublicKey(std::string_view publicKeyHex);

// True exactly when signature is the 64-byte Ed25519 signature of package
// under publicKeyHex. A key that is not a valid key text, or a signature of
// any other length, verifies nothing.
bool verifyPackage(std::string_view package, std::string_view signature, std::string_view publicKeyHex);

}  // namespace tunnelry
