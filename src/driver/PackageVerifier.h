// The driver package check: an Ed25519 signature by the provider over the
// package's exact bytes, against the public key compiled into the build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnelry {

// Why publicKeyHex cannot serve as the package key, or none when it can: it
// must be exactly 64 hexadecimal digits (32 bytes, either letter case) that
// encode a point of the Ed25519 curve, canonically, and not one of small
// order. A key of small order (the identity point among them) would accept a
// forged signature for any package.
std::optional<std::string> packagePublicKeyProblem(std::string_view publicKeyHex);

// True when publicKeyHex is a key that can verify (no problem above).
bool isPackagePublicKey(std::string_view publicKeyHex);

// True exactly when signature is the 64-byte Ed25519 signature of package
// under publicKeyHex. A key that cannot verify (above), or a signature of
// any other length, verifies nothing.
bool verifyPackage(std::string_view package, std::string_view signature, std::string_view publicKeyHex);

}  // namespace tunnelry
