#include "headless/util/util.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/program.hpp"

namespace headless::util {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {
constexpr char kHex[] = "0123456789abcdef";

std::string hex_of(const unsigned char* md, unsigned md_len) {
    std::string out(md_len * 2, '0');
    for (unsigned i = 0; i < md_len; ++i) {
        out[2 * i] = kHex[md[i] >> 4];
        out[2 * i + 1] = kHex[md[i] & 15];
    }
    return out;
}

// Digests fetched once: EVP_sha256() makes every digest look its
// implementation up again, which costs a short digest as much as hashing it.
const EVP_MD* fetched_md(const char* name, const EVP_MD* (*fallback)()) {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
    return fetched ? fetched : fallback();
}
const EVP_MD* sha256_md() {
    static const EVP_MD* const md = fetched_md("SHA256", EVP_sha256);
    return md;
}
const EVP_MD* sha1_md() {
    static const EVP_MD* const md = fetched_md("SHA1", EVP_sha1);
    return md;
}

// OpenSSL fails a digest of bytes in memory only when it finds no memory for
// its state: that failure goes where every other one of memory goes, never
// into a digest of nothing that names other bytes.
void digest_made(bool ok) {
    if (!ok) platform::throw_out_of_memory();
}

std::string digest_hex(const void* data, std::size_t len) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    digest_made(EVP_Digest(data, len, md, &md_len, sha256_md(), nullptr) == 1);
    return hex_of(md, md_len);
}

std::atomic<std::uint64_t> g_counter{1};
}  // namespace

std::string sha256_hex(std::string_view bytes) { return digest_hex(bytes.data(), bytes.size()); }
std::string sha256_hex(std::span<const std::uint8_t> bytes) { return digest_hex(bytes.data(), bytes.size()); }
std::string sha256_prefixed(std::string_view bytes) { return "sha256:" + sha256_hex(bytes); }

std::string sha1_hex(std::initializer_list<std::string_view> pieces) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx, sha1_md(), nullptr) == 1;
    for (std::string_view piece : pieces) ok = ok && EVP_DigestUpdate(ctx, piece.data(), piece.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, md, &md_len) == 1;
    EVP_MD_CTX_free(ctx);
    digest_made(ok);
    return hex_of(md, md_len);
}

namespace {

EVP_MD_CTX* new_digest_context() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    digest_made(ctx != nullptr);
    return ctx;
}

// A context that copies another, freed again when the copy fails.
EVP_MD_CTX* copied_digest_context(const EVP_MD_CTX* from) {
    EVP_MD_CTX* ctx = new_digest_context();
    if (EVP_MD_CTX_copy_ex(ctx, from) != 1) {
        EVP_MD_CTX_free(ctx);
        digest_made(false);
    }
    return ctx;
}

}  // namespace

Sha256Stream::Sha256Stream() : ctx_(new_digest_context()) {
    if (EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        digest_made(false);
    }
}
Sha256Stream::Sha256Stream(const Sha256Stream& other) : ctx_(copied_digest_context(other.ctx_)) {}
Sha256Stream& Sha256Stream::operator=(const Sha256Stream& other) {
    if (this != &other) digest_made(EVP_MD_CTX_copy_ex(ctx_, other.ctx_) == 1);
    return *this;
}
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }
void Sha256Stream::update(std::string_view bytes) { digest_made(EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) == 1); }
std::string Sha256Stream::hex() const {
    EVP_MD_CTX* copy = copied_digest_context(ctx_);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    const bool ok = EVP_DigestFinal_ex(copy, md, &md_len) == 1;
    EVP_MD_CTX_free(copy);
    digest_made(ok);
    return hex_of(md, md_len);
}

std::string rfc3339_from_epoch_seconds(std::int64_t s) {
    if (s < 0) s = 0;
    std::int64_t days = s / 86400;
    std::int64_t r = s - days * 86400;
    // civil-from-days
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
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
    std::uint64_t c = g_counter.fetch_add(1, std::memory_order_seq_cst);
    return format_id(prefix, nanos, static_cast<std::uint32_t>(::getpid()), c);
}

}  // namespace headless::util
