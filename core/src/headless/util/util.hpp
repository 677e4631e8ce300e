// Digest, time and identifier helpers shared by the whole core library.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace headless::util {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits. The digests
// allocate nothing: a digest that memory ran short for would be a wrong one
// written into a store.
std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
// The same digest of a buffer handed over: it is released before the digest
// is returned, so a large one is not held until the caller's scope ends.
template <class Buffer>
    requires(std::same_as<Buffer, std::string> || std::same_as<Buffer, std::vector<std::uint8_t>>)
std::string sha256_hex(Buffer&& bytes) {
    std::string hex = sha256_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                               bytes.size()));
    Buffer().swap(bytes);
    return hex;
}
// The same digest with the "sha256:" prefix that stored digests carry.
std::string sha256_prefixed(std::string_view bytes);
// SHA-1 of the pieces one after the other, as 40 lower-case hexadecimal
// digits (git's object ids).
std::string sha1_hex(std::initializer_list<std::string_view> pieces);

// A running SHA-256 over bytes given piece by piece: a long stream is
// digested without being held whole.
class Sha256Stream {
public:
    Sha256Stream();
    Sha256Stream(const Sha256Stream& other);
    Sha256Stream& operator=(const Sha256Stream& other);
    ~Sha256Stream();
    void update(std::string_view bytes);
    // The digest of everything given so far, as 64 lower-case hexadecimal
    // digits; more may be given afterwards.
    std::string hex() const;

private:
    // The digest's running state, held here: hashing allocates nothing, so
    // it cannot fail (and never answers a wrong digest) when memory is short.
    alignas(8) unsigned char state_[128];
};

// A-Z to a-z; every other byte as it is.
std::string ascii_lower(std::string_view text);

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (whole seconds, never rounded up).
std::string now_rfc3339();
// The same form for a given number of seconds since the Unix epoch.
std::string rfc3339_from_epoch_seconds(std::int64_t seconds);
// Whole seconds since the Unix epoch (0 for a clock before the epoch).
std::uint64_t epoch_seconds();

// prefix-<ns since epoch, 32 hex>-<pid, 8 hex>-<process counter, 16 hex>.
std::string new_id(std::string_view prefix);
// The same form from given parts (the counter is not touched).
std::string format_id(std::string_view prefix, unsigned __int128 nanos, std::uint32_t pid, std::uint64_t counter);

}  // namespace headless::util

namespace headless::storage {
// The previous digest of the first ledger event and the last digest of an empty store.
inline constexpr std::string_view GENESIS_DIGEST = "0000000000000000000000000000000000000000000000000000000000000000";
}  // namespace headless::storage
