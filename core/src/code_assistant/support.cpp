/*
 * Supplies the checks that decide whether text, bytes and paths are acceptable, along with small
 * clock, hash and environment helpers. Trimming, blank tests and line counts rest on one
 * recogniser of encoded white space, so they agree on what a space is. Both file readers share one
 * bounded read: the first tells an oversized file from other failures, the second folds them into
 * an absent value. Nothing here keeps state between calls.
 */
#include "code_assistant/support.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"

namespace code_assistant {

std::string sha256_hex(std::string_view bytes) { return headless::util::sha256_hex(bytes); }

std::uint64_t current_epoch_millis() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string epoch_ms_text() { return "epoch-ms:" + std::to_string(current_epoch_millis()); }

bool is_utf8(std::string_view s) { return json::utf8::valid(s); }

bool workspace_text(std::string_view bytes) {
    return bytes.size() <= platform::contract::MAX_STORE_DOCUMENT_BYTES &&
           bytes.find('\0') == std::string_view::npos && is_utf8(bytes);
}

// Returns the byte length of the white space character starting at "i", or 0 if there is none; "i"
// must lie inside the text. A plain space gives 1, an encoded no-break space 2.
std::size_t unicode_space_at(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c < 0x80) return 0;
    auto at = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq ? seq.size() : 0; };
    if (c == 0xc2) {
        if (std::size_t n = at("\xc2\x85")) return n;
        return at("\xc2\xa0");
    }
    if (c == 0xe1) return at("\xe1\x9a\x80");
    if (c == 0xe3) return at("\xe3\x80\x80");
    if (c == 0xe2 && i + 2 < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i + 1]), d = static_cast<unsigned char>(s[i + 2]);
        if (b == 0x80 && ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf)) return 3;
        if (b == 0x81 && d == 0x9f) return 3;
    }
    return 0;
}

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

// Text after the last newline counts as a line too: "a", two newlines and " b" give 2.
std::uint64_t count_non_blank_lines(std::string_view text) {
    std::uint64_t n = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_blank(line)) ++n;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return n;
}

// The result is a view into the caller's buffer and must not outlive it.
std::string_view trim_unicode(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = unicode_space_at(s, i);
        if (!n) break;
        i += n;
    }
    s.remove_prefix(i);
    // From the end: step back over whole characters.
    for (;;) {
        bool trimmed = false;
        // A space counts only if it fills the tail exactly. For " a", length 2 finds a one-byte
        // space where two bytes are needed, so the letter is kept.
        for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
            std::size_t at = s.size() - len;
            if (unicode_space_at(s, at) == len) {
                s.remove_suffix(len);
                trimmed = true;
                break;
            }
        }
        if (!trimmed) return s;
    }
}

// The error value is true when the file exceeds the limit and false for any other read failure.
std::expected<std::string, bool> read_bounded_file(const std::filesystem::path& path) {
    // Workspace files are the user's: a link is taken as the user made it,
    // but a FIFO or device in a file's place never holds the assistant.
    auto bytes = platform::read_regular_file(path, platform::contract::MAX_STORE_DOCUMENT_BYTES,
                                             platform::LastLink::Follow);
    if (!bytes) return std::unexpected(bytes.error().kind == platform::FileReadError::Kind::TooLarge);
    return std::move(*bytes);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
    auto bytes = read_bounded_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

bool plain_component(std::string_view s) {
    return !s.empty() && s.find('/') == std::string_view::npos && s != "." && s != ".." &&
           s.find('\0') == std::string_view::npos;
}

// stat follows links, so a link to a regular file passes; a missing path gives false.
bool regular_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (!is_utf8(s)) return std::nullopt;
    return s;
}

// Compares whole components, so /w/app holds /w/app/x but not /w/app2, and a path holds itself.
// Nothing is resolved here, so links and ".." must be dealt with beforehand.
bool path_within(const std::filesystem::path& root, const std::filesystem::path& inner) {
    auto r = root.begin(), i = inner.begin();
    for (; r != root.end(); ++r, ++i) {
        if (r->empty()) continue;  // a trailing separator
        if (i == inner.end() || *r != *i) return false;
    }
    return true;
}

}  // namespace code_assistant
