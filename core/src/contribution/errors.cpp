/*
 * Supplies the digest text, identifier checks and error values that the rest of the contribution
 * code builds on. Identifier checks read text through one UTF-8 decoder, so white space and
 * control characters are judged by code point, while length limits count bytes. The stable-subject
 * check adds its own rules and then hands the text to the governed-reference check. File-system
 * failures end in contribution_io_errno, which picks a fixed phrase; only a reader's own refusal
 * keeps its message. No function keeps state between calls.
 */
#include "contribution/errors.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "headless/util/util.hpp"
#include "json/value.hpp"

namespace contribution {

// The enumerator's number is the index into the table, so both lists must keep the same order:
// GrantRevoked is 19 and its name stands at index 19. A new code needs its name added at the
// matching place.
std::string_view code_name(ContributionErrorCode code) {
    static constexpr std::string_view names[] = {
        "InvalidContract",     "StoreAlreadyExists",     "StoreNotInitialized",  "StoreIntegrity",
        "AuthorizationDenied", "ScopeDenied",            "PolicyInvalid",        "PolicyNotFound",
        "PolicyConflict",      "EvidenceInvalid",        "ExportNotFound",       "ExportConflict",
        "DurabilityFailure",   "AuthorityNotInitialized", "AuthorityIntegrity",  "BootstrapDenied",
        "BootstrapReplayDenied", "CredentialVerificationDenied", "UnknownSubject", "GrantRevoked",
        "LastAdminSafety",
    };
    auto i = static_cast<std::size_t>(code);
    // A number past the table, possible after a cast, yields the name of code 0 instead of reading
    // out of bounds.
    return i < std::size(names) ? names[i] : std::string_view("InvalidContract");
}

std::string sha256_hex(std::string_view bytes) { return headless::util::sha256_hex(bytes); }

std::string sha256_prefixed_hex(std::string_view bytes) { return "sha256:" + headless::util::sha256_hex(bytes); }

bool is_digest_text(std::string_view text) {
    // 7 characters of prefix and 64 digits make 71. The prefix must be lower case, though the
    // digits may be either.
    if (text.size() != 71 || !text.starts_with("sha256:")) return false;
    for (char c : text.substr(7)) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

ContributionResult<std::string> canonical_value_digest(const json::Value& value) {
    // json::Value keeps object members sorted by key, so its compact text is canonical.
    return sha256_prefixed_hex(value.to_compact());
}

namespace {

// Decodes one UTF-8 code point; invalid bytes count as U+FFFD (allowed).
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0x80 fits no pattern and gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text consumes one byte. Each path moves i forward,
    // which is what ends the callers' loops.
    if (len == 0 || i + len > s.size()) { ++i; return 0xFFFD; }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is skipped, so the byte that broke the sequence is read again by
        // itself: in C3 2F the slash is still seen and refused by check_governed_reference.
        if ((c >> 6) != 2) { ++i; return 0xFFFD; }
        // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives
        // 0xE9.
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

bool is_unicode_space(char32_t c) {
    // U+FFFD is not in this set, so an undecodable byte counts as visible text.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

ContributionResult<void> invalid_reference() {
    return fail(ContributionErrorCode::InvalidContract, "invalid governed reference");
}

}  // namespace

ContributionResult<void> check_governed_reference(std::string_view text) {
    // Must come first: next_code_point reads the byte at its index without checking for an empty
    // text.
    if (text.empty()) return invalid_reference();
    // Leading or trailing white space: the first and last code points.
    std::size_t i = 0;
    char32_t first = next_code_point(text, i);
    if (is_unicode_space(first)) return invalid_reference();
    char32_t last = first;
    // The decoder only moves forward, so the last code point is found by decoding the whole text
    // from the start.
    std::size_t pos = 0;
    while (pos < text.size()) last = next_code_point(text, pos);
    if (is_unicode_space(last)) return invalid_reference();
    // The limits count bytes, not characters; 3 and 512 themselves pass.
    if (text.size() < 3 || text.size() > 512) return invalid_reference();
    pos = 0;
    while (pos < text.size()) {
        char32_t c = next_code_point(text, pos);
        // Refusing the comma lets into_ets_write_request join user ids with one and rebuild_event
        // split them again. Refusing both slashes keeps a reference to a single path component,
        // which load_retained_export needs for the CSV name.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == ',' || c == '/' || c == '\\') return invalid_reference();
    }
    return {};
}

bool is_blank_text(std::string_view text) {
    std::size_t i = 0;
    // An empty text never enters the loop and counts as blank.
    while (i < text.size())
        if (!is_unicode_space(next_code_point(text, i))) return false;
    return true;
}

ContributionResult<void> check_stable_subject(std::string_view text) {
    // Refusing '@' keeps a mail address from serving as an identity. The length, white space and
    // separator rules follow from the governed-reference check below.
    if (text.size() < 5 || !text.starts_with("user:") || text.find('@') != std::string_view::npos)
        return fail(ContributionErrorCode::InvalidContract,
                    "stable contribution subject must be a Quenvale user identifier");
    return check_governed_reference(text);
}

ContributionError contribution_io_errno(int err) {
    std::string_view kind;
    switch (err) {
        case ENOENT: kind = "entity not found"; break;
        case EACCES:
        case EPERM: kind = "permission denied"; break;
        case EEXIST: kind = "entity already exists"; break;
        case EINTR: kind = "operation interrupted"; break;
        case EINVAL: kind = "invalid input parameter"; break;
        case ETIMEDOUT: kind = "timed out"; break;
        case ENOSPC: kind = "no storage space"; break;
        case ENOTDIR: kind = "not a directory"; break;
        case EISDIR: kind = "is a directory"; break;
        case EROFS: kind = "read-only filesystem or storage medium"; break;
        case ENOTEMPTY: kind = "directory not empty"; break;
        case ELOOP: kind = "filesystem loop or indirection limit (e.g. symlink loop)"; break;
        case EXDEV: kind = "cross-device link or rename"; break;
        case EFBIG: kind = "file too large"; break;
        case EBUSY: kind = "resource busy"; break;
        // On Linux EAGAIN has the same number, so this case takes both.
        case EWOULDBLOCK: kind = "operation would block"; break;
        default: kind = "other error"; break;
    }
    return ContributionError{std::string(kind), ContributionErrorCode::DurabilityFailure};
}

ContributionError contribution_io_error(std::error_code ec) {
    // Only these two categories carry errno numbers. Another category's value could match an
    // unrelated errno, so it is replaced by EIO, which has no case above and reads "other error".
    return contribution_io_errno(ec.category() == std::generic_category() || ec.category() == std::system_category()
                                     ? ec.value()
                                     : EIO);
}

ContributionError contribution_read_error(const platform::contract::IoError& error) {
    // The marker in the message tells an operating-system failure from the reader's own refusal;
    // the first is reduced to its kind.
    if (error.message.find("(os error ") != std::string::npos) return contribution_io_error(error.code);
    return ContributionError{error.message, ContributionErrorCode::DurabilityFailure};
}

ContributionResult<void> sync_path(const std::filesystem::path& path) {
    // A read-only descriptor also opens a directory, as materialize_export needs. O_NONBLOCK keeps
    // the open from waiting on a FIFO.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(contribution_io_errno(errno));
    int rc = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(contribution_io_errno(err));
    return {};
}

}  // namespace contribution
