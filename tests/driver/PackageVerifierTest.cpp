// The driver package check: published Ed25519 vectors and keys of our own.
#include "driver/PackageVerifier.h"

#include <cctype>

#include <gtest/gtest.h>

#include "TestSigning.h"

namespace tunnelry {
namespace {

using test::fromHex;

struct PublishedVector {
    const char* publicKey;
    const char* message;
    const char* signature;
    friend void PrintTo(const PublishedVector& v, std::ostream* os) { *os << "public key " << v.publicKey; }
};

// RFC 8032, section 7.1, tests 1 to 3.
constexpr PublishedVector kRfc8032Vectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

class PublishedVectorTest : public testing::TestWithParam<PublishedVector> {};

TEST_P(PublishedVectorTest, VerifiesAndRejectsAnyChange)
{
    const PublishedVector& vector = GetParam();
    const std::string message = fromHex(vector.message);
    const std::string signature = fromHex(vector.signature);
    EXPECT_TRUE(verifyPackage(message, signature, vector.publicKey));

    std::string otherSignature = signature;
    otherSignature[10] ^= 0x01;
    EXPECT_FALSE(verifyPackage(message, otherSignature, vector.publicKey));
    EXPECT_FALSE(verifyPackage(message + "x", signature, vector.publicKey));
    // The same signature under another vector's key.
    const char* otherKey = vector.publicKey == kRfc8032Vectors[0].publicKey ? kRfc8032Vectors[1].publicKey
                                                                           : kRfc8032Vectors[0].publicKey;
    EXPECT_FALSE(verifyPackage(message, signature, otherKey));
}

INSTANTIATE_TEST_SUITE_P(Rfc8032, PublishedVectorTest, testing::ValuesIn(kRfc8032Vectors),
                         [](const testing::TestParamInfo<PublishedVector>& info) {
                             return "Test" + std::to_string(info.index + 1);
                         });

TEST(PackageVerifierTest, OurOwnKeyVerifiesItsPackageOnly)
{
    const test::SigningKey provider;
    const test::SigningKey stranger;
    const std::string package("PK\x03\x04 a driver package\0with a zero byte", 38);
    const std::string signature = provider.sign(package);

    EXPECT_TRUE(verifyPackage(package, signature, provider.publicKeyHex()));
    std::string upperCaseKey = provider.publicKeyHex();
    for (char& c : upperCaseKey)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verifyPackage(package, signature, upperCaseKey));

    EXPECT_FALSE(verifyPackage(package, stranger.sign(package), provider.publicKeyHex()));
    EXPECT_FALSE(verifyPackage(package.substr(0, 37), signature, provider.publicKeyHex()));
    EXPECT_FALSE(verifyPackage(package, signature.substr(0, 63), provider.publicKeyHex()));
    EXPECT_FALSE(verifyPackage(package, signature + "\n", provider.publicKeyHex()));
    EXPECT_FALSE(verifyPackage(package, "", provider.publicKeyHex()));
}

TEST(PackageVerifierTest, MalformedKeyVerifiesNothing)
{
    const test::SigningKey provider;
    const std::string package = "package";
    const std::string signature = provider.sign(package);
    const std::string key = provider.publicKeyHex();
    const std::string malformedKeys[] = {
        "",
        key.substr(0, 63),
        key + "0",
        "g" + key.substr(1),
        " " + key.substr(1),
        key.substr(0, 62) + "\n",
    };
    for (const std::string& malformed : malformedKeys) {
        EXPECT_FALSE(isPackagePublicKey(malformed)) << malformed;
        EXPECT_FALSE(verifyPackage(package, signature, malformed)) << malformed;
    }
    EXPECT_TRUE(isPackagePublicKey(key));
}

}  // namespace
}  // namespace tunnelry
