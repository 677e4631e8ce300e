/*
 * Turns JSON values, files and stat records into the digests and identity texts by which a later
 * change is noticed. A file is opened once through open_verified_file, and its stat and hash then
 * work on that same descriptor, so a path swapped meanwhile does not alter what is being read.
 * Callers stat before and after hashing and compare the two with same_identity.
 */
#include "offline_rust/native_tools/identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include "headless/util/util.hpp"
#include "json/utf8.hpp"

namespace offline_rust::native_tools {

std::string canonical_sha256(const json::Value& value) { return headless::util::sha256_hex(value.to_compact()); }

std::string filesystem_identity_text(const struct stat& st) {
    auto s = [](auto v) { return std::to_string(v); };
    return s(st.st_dev) + ":" + s(st.st_ino) + ":" + s(st.st_size) + ":" + s(st.st_ctim.tv_sec) + ":" +
           s(st.st_ctim.tv_nsec) + ":" + s(st.st_mtim.tv_sec) + ":" + s(st.st_mtim.tv_nsec) + ":" + s(st.st_uid) +
           ":" + s(st.st_mode);
}

// Compares the same nine fields that filesystem_identity_text writes; a field added to one belongs
// in the other.
bool same_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_uid == b.st_uid &&
           a.st_mode == b.st_mode;
}

bool valid_utf8(std::string_view s) { return json::utf8::valid(s); }

bool lower_hex(std::string_view s, std::size_t length) {
    if (s.size() != length) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool VerifiedFile::stat(struct stat& st) const { return ::fstat(fd_.get(), &st) == 0; }

bool VerifiedFile::sha256(std::string& hex, std::uint64_t& bytes, std::uint64_t max) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return false;
    }
    std::vector<unsigned char> buf(65'536);
    bytes = 0;
    off_t offset = 0;
    bool ok = true;
    while (true) {
        // pread takes its own offset and leaves the descriptor's position alone, so a repeated
        // call hashes from the start again.
        ssize_t n = ::pread(fd_.get(), buf.data(), buf.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        bytes += static_cast<std::uint64_t>(n);
        offset += n;
        // Checked while reading, as the file can grow after its size was tested at opening.
        if (bytes > max) { ok = false; break; }
        EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
    }
    unsigned char md[32];
    unsigned len = 0;
    if (ok) ok = EVP_DigestFinal_ex(ctx, md, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return false;
    static const char* digits = "0123456789abcdef";
    hex.clear();
    // Two digits a byte, high half first: 0xa7 becomes "a7".
    for (unsigned i = 0; i < len; ++i) {
        hex.push_back(digits[md[i] >> 4]);
        hex.push_back(digits[md[i] & 15]);
    }
    return true;
}

std::expected<VerifiedFile, int> open_verified_file(const std::filesystem::path& path, std::uint64_t max) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the S_ISREG test then
    // refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(errno);
    // Takes over the descriptor before the checks, so each return below closes it.
    VerifiedFile f(fd);
    struct stat st {};
    if (!f.stat(st) || !S_ISREG(st.st_mode) || st.st_size < 1 || static_cast<std::uint64_t>(st.st_size) > max)
        return std::unexpected(EINVAL);
    return f;
}

}  // namespace offline_rust::native_tools
