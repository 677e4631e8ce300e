// Digests and file identities shared by the dependency and native-tool checks.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "platform/unique_fd.hpp"

namespace offline_rust::native_tools {

// SHA-256 of the value written compactly with every object's members in byte order.
std::string canonical_sha256(const json::Value& value);
// device:inode:size:ctime:ctime_ns:mtime:mtime_ns:uid:mode
std::string filesystem_identity_text(const struct stat& st);

// A file opened without following a final link; closed on destruction.
class VerifiedFile {
public:
    explicit VerifiedFile(int fd) : fd_(fd) {}
    VerifiedFile(VerifiedFile&&) noexcept = default;
    VerifiedFile& operator=(VerifiedFile&&) = delete;
    int fd() const { return fd_.get(); }
    bool stat(struct stat& st) const;
    // SHA-256 from offset 0 in 64 KiB chunks; false past max bytes or on a read error.
    bool sha256(std::string& hex, std::uint64_t& bytes, std::uint64_t max) const;

private:
    platform::UniqueFd fd_;
};
// A regular file, not a link, of 1..max bytes.
std::expected<VerifiedFile, int> open_verified_file(const std::filesystem::path& path, std::uint64_t max);

bool same_identity(const struct stat& a, const struct stat& b);

// Text checks shared by the engine's readers of paths and digests.
bool valid_utf8(std::string_view s);
bool lower_hex(std::string_view s, std::size_t length);

}  // namespace offline_rust::native_tools
