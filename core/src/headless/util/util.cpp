/*
 * Computes SHA-256 and SHA-1 digests as hexadecimal text, formats UTC times and builds
 * identifiers. One-shot digests and the running stream both finish through hex_of, and the stream
 * keeps its OpenSSL state in its own byte array. now_rfc3339 and new_id read the system clock and
 * hand the value to rfc3339_from_epoch_seconds and format_id, which depend on their arguments
 * alone. The one piece of state shared between calls is the atomic counter behind new_id.
 */
#include "headless/util/util.hpp"

#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

// The one-algorithm digest interface is deprecated for the EVP one, which
// allocates a context for every digest: see digest_hex.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace headless::util {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {
constexpr char kHex[] = "0123456789abcdef";

// High half of each byte first: 0x3a gives "3a".
std::string hex_of(const unsigned char* md, unsigned md_len) {
    std::string out(md_len * 2, '0');
    for (unsigned i = 0; i < md_len; ++i) {
        out[2 * i] = kHex[md[i] >> 4];
        out[2 * i + 1] = kHex[md[i] & 15];
    }
    return out;
}

// OpenSSL's one-algorithm interface keeps its state where the caller puts
// it; the EVP interface allocates a context for every digest, and a failed
// allocation there leaves no digest at all.
static_assert(sizeof(SHA256_CTX) <= 128 && alignof(SHA256_CTX) <= 8);

std::string digest_hex(const void* data, std::size_t len) {
    SHA256_CTX ctx;
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data, len);
    SHA256_Final(md, &ctx);
    return hex_of(md, SHA256_DIGEST_LENGTH);
}

// Keeps identifiers made within one clock tick of the same process apart; atomic, so threads need
// no lock.
std::atomic<std::uint64_t> g_counter{1};
}  // namespace

std::string sha256_hex(std::string_view bytes) { return digest_hex(bytes.data(), bytes.size()); }
std::string sha256_hex(std::span<const std::uint8_t> bytes) { return digest_hex(bytes.data(), bytes.size()); }
std::string sha256_prefixed(std::string_view bytes) { return "sha256:" + sha256_hex(bytes); }

std::string sha1_hex(std::initializer_list<std::string_view> pieces) {
    SHA_CTX ctx;
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1_Init(&ctx);
    // Piece boundaries leave no trace: {"ab", "c"} digests like {"abc"}.
    for (std::string_view piece : pieces) SHA1_Update(&ctx, piece.data(), piece.size());
    SHA1_Final(md, &ctx);
    return hex_of(md, SHA_DIGEST_LENGTH);
}

namespace {
// Views the stream's byte array as OpenSSL's context. The static_assert above keeps that context
// within the 128 bytes and the alignment of state_, so the two must change together.
SHA256_CTX* state_of(unsigned char* state) { return reinterpret_cast<SHA256_CTX*>(state); }
const SHA256_CTX* state_of(const unsigned char* state) { return reinterpret_cast<const SHA256_CTX*>(state); }
}  // namespace

Sha256Stream::Sha256Stream() { SHA256_Init(state_of(state_)); }
// SHA256_CTX holds plain values and no pointers, so a byte copy is a full, independent stream that
// continues from the same point.
Sha256Stream::Sha256Stream(const Sha256Stream& other) { std::memcpy(state_, other.state_, sizeof state_); }
Sha256Stream& Sha256Stream::operator=(const Sha256Stream& other) {
    if (this != &other) std::memcpy(state_, other.state_, sizeof state_);
    return *this;
}
Sha256Stream::~Sha256Stream() = default;
void Sha256Stream::update(std::string_view bytes) { SHA256_Update(state_of(state_), bytes.data(), bytes.size()); }
std::string Sha256Stream::hex() const {
    // SHA256_Final changes the context it finishes; working on a copy leaves the stream open for
    // more updates.
    SHA256_CTX copy = *state_of(state_);
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256_Final(md, &copy);
    return hex_of(md, SHA256_DIGEST_LENGTH);
}

std::string rfc3339_from_epoch_seconds(std::int64_t s) {
    // Times before the epoch are written as 1970-01-01T00:00:00Z.
    if (s < 0) s = 0;
    std::int64_t days = s / 86400;
    std::int64_t r = s - days * 86400;
    // civil-from-days
    std::int64_t z = days + 719468;
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
    // days. Day 11016 gives z 730484, era 4 and doe 146096; then yoe 399, doy 365 and mp 11, which
    // is 2000-02-29.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months run from 0 for March to 11 for February.
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year.
    std::int64_t year = yoe + era * 400 + (month < 3 ? 1 : 0);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                          static_cast<long long>(month), static_cast<long long>(day),
                          static_cast<long long>(r / 3600), static_cast<long long>((r % 3600) / 60),
                          static_cast<long long>(r % 60));
    return std::string(buf, static_cast<std::size_t>(n));
}

std::uint64_t epoch_seconds() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string now_rfc3339() { return rfc3339_from_epoch_seconds(static_cast<std::int64_t>(epoch_seconds())); }

std::string format_id(std::string_view prefix, unsigned __int128 nanos, std::uint32_t pid, std::uint64_t counter) {
    std::string out;
    out.reserve(prefix.size() + 3 + 32 + 8 + 16);
    out.append(prefix);
    out.push_back('-');
    // Fixed width with leading zeros, so identifiers with the same prefix sort as text by their
    // time. A pid of 255 becomes 000000ff.
    for (int i = 31; i >= 0; --i) out.push_back(kHex[static_cast<unsigned>((nanos >> (4 * i)) & 15)]);
    out.push_back('-');
    for (int i = 7; i >= 0; --i) out.push_back(kHex[(pid >> (4 * i)) & 15]);
    out.push_back('-');
    for (int i = 15; i >= 0; --i) out.push_back(kHex[(counter >> (4 * i)) & 15]);
    return out;
}

std::string new_id(std::string_view prefix) {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    unsigned __int128 nanos = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
    // fetch_add returns the value before the addition, so the first identifier of a process
    // carries 1.
    std::uint64_t c = g_counter.fetch_add(1, std::memory_order_seq_cst);
    return format_id(prefix, nanos, static_cast<std::uint32_t>(::getpid()), c);
}

}  // namespace headless::util
