// Ed25519 verification of the driver package through OpenSSL's EVP interface,
// and the check that the built-in key is one that can verify.
#include "driver/PackageVerifier.h"
#include "app/TextParts.h"

#include <array>
#include <cstdint>
#include <memory>
#include <new>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace tunnelry {
namespace {

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

using RawKey = std::array<unsigned char, kPublicKeyBytes>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BnCtxFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};

std::optional<RawKey> decodePublicKey(std::string_view hex)
{
    if (hex.size() != 2 * kPublicKeyBytes)
        return std::nullopt;
    RawKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hexDigitValue(hex[2 * i]);
        const int low = hexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return key;
}

// Arithmetic on the curve -x^2 + y^2 = 1 + d x^2 y^2 over the field of
// p = 2^255 - 19, in affine coordinates. Only the few points of a key check
// are computed, so clarity counts more than speed. Every value lives in ctx.
class Curve {
public:
    explicit Curve(BN_CTX* ctx) : ctx_(ctx)
    {
        BN_CTX_start(ctx_);
        p_ = fresh();
        d_ = fresh();
        BN_set_word(p_, 1);
        BN_lshift(p_, p_, 255);
        BN_sub_word(p_, 19);
        // d = -121665 / 121666
        BIGNUM* denominator = fresh();
        BN_set_word(d_, 121665);
        BN_set_word(denominator, 121666);
        BN_mod_sub(d_, p_, d_, p_, ctx_);
        divide(d_, d_, denominator);
    }
    ~Curve() { BN_CTX_end(ctx_); }
    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;

    struct Point {
        BIGNUM* x;
        BIGNUM* y;
    };

    // The point that the 32 bytes encode (y little-endian, the top bit the
    // sign of x), or none when they encode no point or not in its one
    // canonical form.
    std::optional<Point> decode(const RawKey& raw)
    {
        RawKey bigEndian{};
        for (std::size_t i = 0; i < raw.size(); ++i)
            bigEndian[i] = raw[raw.size() - 1 - i];
        const bool xIsOdd = (bigEndian[0] & 0x80) != 0;
        bigEndian[0] &= 0x7f;
        Point point{fresh(), fresh()};
        BN_bin2bn(bigEndian.data(), int(bigEndian.size()), point.y);
        if (BN_cmp(point.y, p_) >= 0)
            return std::nullopt;
        // x^2 = (y^2 - 1) / (d y^2 + 1)
        BIGNUM* ySquared = fresh();
        BIGNUM* numerator = fresh();
        BIGNUM* denominator = fresh();
        BN_mod_sqr(ySquared, point.y, p_, ctx_);
        BN_mod_sub(numerator, ySquared, BN_value_one(), p_, ctx_);
        BN_mod_mul(denominator, d_, ySquared, p_, ctx_);
        BN_mod_add(denominator, denominator, BN_value_one(), p_, ctx_);
        BIGNUM* xSquared = fresh();
        divide(xSquared, numerator, denominator);
        if (BN_is_zero(xSquared)) {
            if (xIsOdd)
                return std::nullopt;  // x = 0 has no odd form
            BN_zero(point.x);
            return point;
        }
        if (!BN_mod_sqrt(point.x, xSquared, p_, ctx_)) {
            // No point has this y. The queue of OpenSSL's errors is shared
            // with the URL loader: it is left as it was.
            ERR_clear_error();
            return std::nullopt;
        }
        if (bool(BN_is_odd(point.x)) != xIsOdd)
            BN_sub(point.x, p_, point.x);
        return point;
    }

    // The complete addition law of the curve, used for doubling:
    // x' = 2xy / (1 + d x^2 y^2), y' = (y^2 + x^2) / (1 - d x^2 y^2).
    void doubleInPlace(Point& point)
    {
        BIGNUM* xy = fresh();
        BIGNUM* dxxyy = fresh();
        BIGNUM* sum = fresh();
        BIGNUM* other = fresh();
        BN_mod_mul(xy, point.x, point.y, p_, ctx_);
        BN_mod_sqr(dxxyy, xy, p_, ctx_);
        BN_mod_mul(dxxyy, d_, dxxyy, p_, ctx_);
        BN_mod_sqr(sum, point.y, p_, ctx_);
        BN_mod_sqr(other, point.x, p_, ctx_);
        BN_mod_add(sum, sum, other, p_, ctx_);
        BN_mod_add(other, xy, xy, p_, ctx_);
        BIGNUM* denominator = fresh();
        BN_mod_add(denominator, BN_value_one(), dxxyy, p_, ctx_);
        divide(point.x, other, denominator);
        BN_mod_sub(denominator, BN_value_one(), dxxyy, p_, ctx_);
        divide(point.y, sum, denominator);
    }

    static bool isIdentity(const Point& point) { return BN_is_zero(point.x) && BN_is_one(point.y); }

private:
    BIGNUM* fresh()
    {
        BIGNUM* value = BN_CTX_get(ctx_);
        if (!value)
            throw std::bad_alloc();
        return value;
    }

    void divide(BIGNUM* result, const BIGNUM* numerator, const BIGNUM* denominator)
    {
        BIGNUM* inverse = fresh();
        if (!BN_mod_inverse(inverse, denominator, p_, ctx_))
            throw std::bad_alloc();  // the curve's denominators are never 0 mod p
        BN_mod_mul(result, numerator, inverse, p_, ctx_);
    }

    BN_CTX* ctx_;
    BIGNUM* p_;
    BIGNUM* d_;
};

std::optional<std::string> pointProblem(const RawKey& raw)
{
    const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!ctx)
        return "it could not be checked";
    Curve curve(ctx.get());
    std::optional<Curve::Point> point = curve.decode(raw);
    if (!point)
        return "it is not a point of the Ed25519 curve in canonical form";
    // The curve's group has cofactor 8: a point whose eighth multiple is the
    // identity has an order of 1, 2, 4 or 8.
    for (int i = 0; i < 3; ++i)
        curve.doubleInPlace(*point);
    if (Curve::isIdentity(*point))
        return "it is a point of small order, which would accept forged signatures";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> packagePublicKeyProblem(std::string_view publicKeyHex)
{
    const std::optional<RawKey> raw = decodePublicKey(publicKeyHex);
    if (!raw)
        return "it is not 64 hexadecimal digits";
    return pointProblem(*raw);
}

bool isPackagePublicKey(std::string_view publicKeyHex)
{
    return !packagePublicKeyProblem(publicKeyHex).has_value();
}

bool verifyPackage(std::string_view package, std::string_view signature, std::string_view publicKeyHex)
{
    const std::optional<RawKey> rawKey = decodePublicKey(publicKeyHex);
    if (!rawKey || signature.size() != kSignatureBytes || pointProblem(*rawKey))
        return false;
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
