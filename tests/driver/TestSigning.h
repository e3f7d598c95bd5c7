// A provider's signing key made at test time, to sign driver packages as the
// provider would.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>

namespace tunnelry::test {

// Makes an Ed25519 key pair with OpenSSL and signs with it, so that tests need no stored private
// key. Keys are handed out as hexadecimal text, signatures as raw bytes, and the two conversion
// functions translate between these forms. A failing OpenSSL call throws, which ends the test at
// once.
inline std::string toHex(const std::string& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

inline std::string fromHex(const std::string& hex)
{
    std::string bytes;
    // An odd last digit is dropped, and a pair that does not start with a digit makes stoi throw.
    // "af82" gives two bytes, an empty string none.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

class SigningKey {
public:
    SigningKey()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1)
            throw std::runtime_error("Ed25519 key generation failed");
        // From here the key is owned and will be freed with the object.
        key_.reset(key);
    }

    std::string publicKeyHex() const
    {
        std::string raw(32, '\0');
        std::size_t size = raw.size();
        if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1)
            throw std::runtime_error("cannot read the public key");
        return toHex(raw);
    }

    std::string sign(const std::string& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        std::size_t size = signature.size();
        // Ed25519 does its own hashing, so the digest must be null, and the message has to be
        // signed in one call.
        if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
            throw std::runtime_error("Ed25519 signing failed");
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace tunnelry::test
