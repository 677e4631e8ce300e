/*
 * Supplies the paths, environment values, bounded file reads and small text helpers that the
 * report and profile code builds on. The registry path hangs off the source root, which hangs off
 * the GUI root, so one root decides them all.
 */
#include "desktop_native/locations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "json/utf8.hpp"
#include "platform/fd_io.hpp"
#include "platform/proc_view.hpp"
#include "platform/unique_fd.hpp"

namespace desktop_native {

namespace fs = std::filesystem;

namespace {

bool is_unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Length of the white-space character that starts `s`, 0 when none does.
std::size_t leading_space(std::string_view s) {
    std::uint32_t cp = 0;
    std::size_t n = json::utf8::decode(s, cp);
    return n != 0 && is_unicode_space(cp) ? n : 0;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
    while (!s.empty()) {
        std::size_t n = leading_space(s);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    // From the back: step to each character's first byte, then test it.
    while (!s.empty()) {
        // For "a" followed by U+00A0 (bytes C2 A0), this steps back over A0 to C2, and both bytes
        // are removed together.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::string_view last = s.substr(start);
        // The space must fill the whole tail. A space followed by a stray continuation byte
        // decodes to one byte out of two, so trimming stops.
        if (leading_space(last) != last.size()) break;
        s.remove_suffix(last.size());
    }
    return s;
}

std::string lossy_utf8(std::string_view bytes) { return json::utf8::lossy(bytes); }

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Inserted text is not scanned again, so a path containing "{}" stays intact. Once the
        // arguments run out, further "{}" are copied as they are, and surplus arguments are
        // ignored.
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::optional<std::string> utf8_env(const char* name) {
    const char* v = std::getenv(name);
    // A value that is not UTF-8 counts as unset.
    if (!v || !json::utf8::valid(v)) return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> executable_path() {
    auto p = platform::own_program_file();
    if (!p || p->empty()) return std::nullopt;
    return std::move(*p);
}

fs::path gui_root() {
    if (auto v = utf8_env("VANDR_GUI_ROOT")) return fs::path(*v);
    auto exe = executable_path();
    if (!exe || !exe->has_parent_path()) return ".";
    fs::path folder = exe->parent_path();
    // A program directly in the file system root, or given by a relative path with one folder, has
    // no usable folder above and falls back to the working directory.
    if (!folder.has_parent_path() || folder.parent_path() == folder) return ".";
    // /opt/x/bin/app gives /opt/x/share/vandr.
    return folder.parent_path() / "share" / "vandr";
}

fs::path source_root(const fs::path& root) { return root / "VuzedUDU"; }

fs::path audit_registry_path(const fs::path& root) {
    return source_root(root) / "report-publication" / "audit_registry.json";
}

// Success does not mean the file fitted: up to limit + 1 bytes come back, and the caller must
// compare the size with its limit. The limit must stay below the largest size_t.
std::expected<std::string, std::string> read_file_bounded(const fs::path& path, std::size_t limit) {
    auto file = platform::open_regular_file(path, UINT64_MAX, platform::LastLink::Follow);
    if (!file) {
        if (file.error().kind == platform::FileReadError::Kind::Open)
            return std::unexpected(std::error_code(file.error().os_error, std::generic_category()).message());
        return std::unexpected(std::move(file.error().message));
    }
    std::string out;
    // errno is read at once, before another call can change it.
    if (!platform::read_at_most(file->fd.get(), limit + 1, out))
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    return out;
}

}  // namespace desktop_native
