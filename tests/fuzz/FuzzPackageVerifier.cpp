// The driver package check: a key text, a signature and a package, each
// taken from the input, never verify unless the signature is the key's.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/PackageVerifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // A length byte, then the key text, the signature and the package.
    if (input.empty())
        return 0;
    const std::size_t keyLength = std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
    const std::string_view key = input.substr(1, keyLength);
    const std::string_view rest = input.substr(1 + keyLength);
    const std::string_view signature = rest.substr(0, std::min<std::size_t>(64, rest.size()));
    const std::string_view package = rest.substr(signature.size());
    const bool verified = tunnelry::verifyPackage(package, signature, key);
    if (verified && (!tunnelry::isPackagePublicKey(key) || signature.size() != 64))
        std::abort();
    return 0;
}
