// Encodings, digests and the ES256 signature check. Kept apart from the
// records so that they need nothing but OpenSSL.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "headless/web_authn/detail.hpp"
#include "headless/web_authn/web_authn.hpp"
#include "platform/program.hpp"

namespace headless::web_authn {

namespace {
// The position of a character is its six-bit value; sextet must stay the exact inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 for a character outside the alphabet, '=' among them, so padded text does not decode.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}
}  // namespace

// Upper-case digits are refused, so a digest has one spelling and can be compared as text.
bool is_sha256_digest(std::string_view text) {
    constexpr std::string_view prefix = "sha256:";
    if (text.size() != prefix.size() + 64 || !text.starts_with(prefix)) return false;
    for (char c : text.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Three bytes become four characters; a rest of one byte becomes two and a rest of two becomes
// three, with no padding. The single byte 0xff gives the values 63 and 48, written "_w".
std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Four thirds rounded up: 32 bytes need 43 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
    }
    return out;
}

std::optional<Bytes> base64url_decode(std::string_view text) {
    // One character alone carries no whole byte.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    // Bits already written out are shifted off the top of acc, which is harmless for an unsigned
    // value: no more than the low `bits` bits are still wanted.
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = sextet(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // For "_w", acc is 0xff0 after 12 bits: 0xff is written and the four zero bits left over
        // are accepted. "_x" leaves 0001 and is refused below.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero, or two texts would decode to the same bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

namespace detail {

Sha256 sha256(std::span<const std::uint8_t> bytes) {
    Sha256 md{};
    unsigned int len = 0;
    // Only want of memory fails a digest of bytes at hand.
    if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
        platform::throw_out_of_memory();
    return md;
}

Sha256 sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {
// These deleters let the functions below return early at any step without leaking an OpenSSL
// object.
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct ParamBldFree { void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); } };
struct ParamFree { void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); } };

// Turns an encoded point into an OpenSSL key. A null result covers refused points and failed
// allocations alike, and verify_es256 answers false for both.
std::unique_ptr<EVP_PKEY, PkeyFree> p256_public_key(std::span<const std::uint8_t> sec1) {
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    static char group[] = "prime256v1";
    // The builder keeps pointers to group and sec1 until OSSL_PARAM_BLD_to_param copies the data,
    // so both must live until then. The size 0 tells OpenSSL to measure the string itself.
    if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, sec1.data(), sec1.size())) {
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    // Importing decodes the point and refuses one that is not on the curve.
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
    return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}
}  // namespace

bool verify_es256(std::span<const std::uint8_t> public_key_sec1, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t> der_signature) {
    // An uncompressed point is 0x04 followed by 32 bytes each of X and Y. OpenSSL would also
    // import the compressed form, so this test is what keeps it out. The size is tested first,
    // which makes reading byte 0 valid.
    if (public_key_sec1.size() != 65 || public_key_sec1[0] != 0x04 || der_signature.empty()) return false;
    auto key = p256_public_key(public_key_sec1);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1) {
        return false;
    }
    // Takes the message itself, as OpenSSL hashes it here. The result is 0 for a wrong signature
    // and can be negative for other errors, so it must be compared with 1 and not used as a truth
    // value.
    return EVP_DigestVerify(md.get(), der_signature.data(), der_signature.size(), message.data(), message.size()) == 1;
}

bool is_challenge_nonce(std::string_view text) {
    auto bytes = base64url_decode(text);
    // Encoding the bytes again must give the same text, so one nonce cannot appear in two
    // spellings. 32 bytes make 43 characters.
    return bytes && bytes->size() == 32 && base64url_encode(*bytes) == text;
}

std::string challenge_value_of(std::string_view compact_json) {
    auto md = sha256(compact_json);
    return base64url_encode(md);
}

}  // namespace detail
}  // namespace headless::web_authn
