// Ed25519 verification of the driver package through OpenSSL's EVP interface.
#include "driver/PackageVerifier.h"
#include "app/TextParts.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <openssl/evp.h>

namespace tunnelry {
namespace {

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::optional<std::array<unsigned char, kPublicKeyBytes>> decodePublicKey(std::string_view hex)
{
    if (hex.size() != 2 * kPublicKeyBytes)
        return std::nullopt;
    std::array<unsigned char, kPublicKeyBytes> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hexDigitValue(hex[2 * i]);
        const int low = hexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return key;
}

}  // namespace

bool isPackagePublicKey(std::string_view publicKeyHex)
{
    return decodePublicKey(publicKeyHex).has_value();
}

bool verifyPackage(std::string_view package, std::string_view signature, std::string_view publicKeyHex)
{
    const auto rawKey = decodePublicKey(publicKeyHex);
    if (!rawKey || signature.size() != kSignatureBytes)
        return false;
    // A key text whose 32 bytes are no curve point is taken here and then
    // fails in the verification itself, so it too verifies nothing.
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, rawKey->data(), rawKey->size()));
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 is a one-shot scheme: the whole package goes in a single call.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(package.data()), package.size()) == 1;
}

}  // namespace tunnelry
