// The driver package check: published Ed25519 vectors and keys of our own.
#include "driver/PackageVerifier.h"

#include <cctype>

#include <gtest/gtest.h>

#include "TestSigning.h"

namespace tunnelry {
namespace {

using test::fromHex;

// Checks verifyPackage, isPackagePublicKey and packagePublicKeyProblem with three sorts of key:
// published ones, ones generated during the run and a table of keys that must be refused. Keys
// travel as hexadecimal text, while packages and signatures are raw bytes, so hexadecimal
// signatures go through fromHex first. Tests that expect a refusal mostly start from a combination
// that verifies and change one thing, so that the change alone explains the result.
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
    // The unchanged vector has to verify first; without that, the refusals below would prove
    // nothing.
    EXPECT_TRUE(verifyPackage(message, signature, vector.publicKey));

    std::string otherSignature = signature;
    // Flips one bit in the first half of the signature, the R part in bytes 0 to 31, and leaves
    // the S part in bytes 32 to 63 as it was.
    otherSignature[10] ^= 0x01;
    EXPECT_FALSE(verifyPackage(message, otherSignature, vector.publicKey));
    EXPECT_FALSE(verifyPackage(message + "x", signature, vector.publicKey));
    // The same signature under another vector's key.
    const char* otherKey = vector.publicKey == kRfc8032Vectors[0].publicKey ? kRfc8032Vectors[1].publicKey
                                                                           : kRfc8032Vectors[0].publicKey;
    // The choice above compares pointers, not text, which works because a copied parameter keeps
    // the pointers of the table. Vector 1 is tried with the second key, vectors 2 and 3 with the
    // first.
    EXPECT_FALSE(verifyPackage(message, signature, otherKey));
}

INSTANTIATE_TEST_SUITE_P(Rfc8032, PublishedVectorTest, testing::ValuesIn(kRfc8032Vectors),
                         [](const testing::TestParamInfo<PublishedVector>& info) {
                             // The index counts from 0, so the names run from Test1 to Test3 and
                             // match the numbers in the RFC.
                             return "Test" + std::to_string(info.index + 1);
                         });

TEST(PackageVerifierTest, OurOwnKeyVerifiesItsPackageOnly)
{
    const test::SigningKey provider;
    const test::SigningKey stranger;
    // The length is given because the literal holds a zero byte: 21 bytes before it, the zero
    // itself and 16 after it make 38. Without the length the string would end after 21 bytes, and
    // the test would miss code that stops at a zero.
    const std::string package("PK\x03\x04 a driver package\0with a zero byte", 38);
    const std::string signature = provider.sign(package);

    EXPECT_TRUE(verifyPackage(package, signature, provider.publicKeyHex()));
    // publicKeyHex gives lower-case digits, so the upper-case form has to be made here. Both spell
    // the same key and must verify alike.
    std::string upperCaseKey = provider.publicKeyHex();
    for (char& c : upperCaseKey)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verifyPackage(package, signature, upperCaseKey));

    EXPECT_FALSE(verifyPackage(package, stranger.sign(package), provider.publicKeyHex()));
    // Cuts only the last of the 38 bytes, so the part after the zero byte must count as well.
    EXPECT_FALSE(verifyPackage(package.substr(0, 37), signature, provider.publicKeyHex()));
    EXPECT_FALSE(verifyPackage(package, signature.substr(0, 63), provider.publicKeyHex()));
    // The genuine 64 bytes are followed by one more, so a check that reads just the first 64 would
    // wrongly pass.
    EXPECT_FALSE(verifyPackage(package, signature + "\n", provider.publicKeyHex()));
    EXPECT_FALSE(verifyPackage(package, "", provider.publicKeyHex()));
}

TEST(PackageVerifierTest, MalformedKeyVerifiesNothing)
{
    const test::SigningKey provider;
    const std::string package = "package";
    const std::string signature = provider.sign(package);
    const std::string key = provider.publicKeyHex();
    // The lengths are 0, 63 and 65, then two keys of 64 characters with one that is no digit, then
    // 63 characters that end in a line feed. The leading space matters because number parsers such
    // as strtol skip white space and would accept it.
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
    // The undamaged key passes, so the refusals above come from the damage and not from the key.
    EXPECT_TRUE(isPackagePublicKey(key));
}

// One row of the table below. The first field becomes part of the test's name, so it may hold only
// letters, digits and underscores, and must differ from row to row.
struct RefusedKey {
    const char* what;
    const char* publicKey;
    const char* problem;
    friend void PrintTo(const RefusedKey& k, std::ostream* os) { *os << k.what; }
};

// The reasons are compared as whole strings, so a change of wording in the verifier has to be made
// here too, and in the other driver tests that quote it.
constexpr const char* kSmallOrder = "it is a point of small order, which would accept forged signatures";
// Expected for encodings that are not the canonical form of a point, even where a lenient decoder
// would read them as a small-order point.
constexpr const char* kNoPoint = "it is not a point of the Ed25519 curve in canonical form";

// Every point of order 1, 2, 4 or 8 in its canonical encoding, and the
// other encodings that decoders without a canonical check take for them.
constexpr RefusedKey kRefusedKeys[] = {
    {"Identity", "0100000000000000000000000000000000000000000000000000000000000000", kSmallOrder},
    {"Order2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", kSmallOrder},
    {"Order4Even", "0000000000000000000000000000000000000000000000000000000000000000", kSmallOrder},
    {"Order4Odd", "0000000000000000000000000000000000000000000000000000000000000080", kSmallOrder},
    {"Order8AEven", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", kSmallOrder},
    {"Order8AOdd", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", kSmallOrder},
    {"Order8BEven", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", kSmallOrder},
    {"Order8BOdd", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", kSmallOrder},
    {"IdentityAsYIsPPlus1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", kNoPoint},
    {"Order4AsYIsP", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", kNoPoint},
    {"IdentityWithAnOddZero", "0100000000000000000000000000000000000000000000000000000000000080", kNoPoint},
    {"Order2WithAnOddZero", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", kNoPoint},
    {"NoPointHasYIs2", "0200000000000000000000000000000000000000000000000000000000000000", kNoPoint},
    {"NotHexadecimal", "zz00000000000000000000000000000000000000000000000000000000000000",
     "it is not 64 hexadecimal digits"},
};

class RefusedKeyTest : public testing::TestWithParam<RefusedKey> {};

TEST_P(RefusedKeyTest, IsRefusedWithItsReasonAndVerifiesNothing)
{
    const RefusedKey& key = GetParam();
    // Compares an optional string with a C string: an empty optional, meaning no problem was
    // found, is unequal to any text and fails the test.
    EXPECT_EQ(packagePublicKeyProblem(key.publicKey), key.problem);
    EXPECT_FALSE(isPackagePublicKey(key.publicKey));
    // The forgery that a small-order key accepts for any package: R the
    // identity point, S zero.
    const std::string forged = fromHex("01" + std::string(62, '0')) + std::string(32, '\0');
    // The forged signature has the full length, 64 digits decoded to 32 bytes plus 32 zero bytes,
    // so its size gives no ground for refusing it.
    EXPECT_FALSE(verifyPackage("any package at all", forged, key.publicKey));
    EXPECT_FALSE(verifyPackage("", forged, key.publicKey));
}

INSTANTIATE_TEST_SUITE_P(KeysThatCannotVerify, RefusedKeyTest, testing::ValuesIn(kRefusedKeys),
                         [](const testing::TestParamInfo<RefusedKey>& info) { return info.param.what; });

// The counterpart of the refused table: it fails if the key check becomes so strict that it turns
// away usable keys.
TEST(PackageVerifierTest, KeysThatCanVerifyHaveNoProblem)
{
    for (const PublishedVector& vector : kRfc8032Vectors)
        EXPECT_EQ(packagePublicKeyProblem(vector.publicKey), std::nullopt) << vector.publicKey;
    // The keys are new in each run, so the failing key is printed to allow the case to be
    // repeated.
    for (int i = 0; i < 20; ++i) {
        const std::string key = test::SigningKey().publicKeyHex();
        EXPECT_EQ(packagePublicKeyProblem(key), std::nullopt) << key;
    }
}

}  // namespace
}  // namespace tunnelry
