// Small helpers every code-assistant step shares: digests, clock texts, text
// checks and file reads whose failures carry no operating-system detail.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include "headless/util/util.hpp"
#include "error/fail.hpp"

namespace code_assistant {

// A failure is its upper-snake-case code text.
template <class T>
using Outcome = std::expected<T, std::string>;

using error::fail;

std::string sha256_hex(std::string_view bytes);
std::uint64_t current_epoch_millis();
// "epoch-ms:" and the milliseconds since the Unix epoch.
std::string epoch_ms_text();
// Length of the Unicode white-space character at s[i], 0 when there is none.
std::size_t unicode_space_at(std::string_view s, std::size_t i);
// Empty after trimming Unicode white space.
bool is_blank(std::string_view s);
// Lines (split at line feeds, a final carriage return dropped) holding
// something besides Unicode white space.
std::uint64_t count_non_blank_lines(std::string_view text);
// Without Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s);
bool is_utf8(std::string_view s);
// Whether the bytes are what every read of a workspace file takes as its
// text: within the read's bound, UTF-8, and without a NUL byte (a file that
// holds one is binary, and is refused for inspection). What the assistant
// writes into the workspace must pass it, so it can be read back.
bool workspace_text(std::string_view bytes);
using headless::util::ascii_lower;
// Whole file bytes, or nothing.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);
// Whole file bytes; the error says whether the file was past the bound every
// workspace read keeps (true) or could not be read at all (false).
std::expected<std::string, bool> read_bounded_file(const std::filesystem::path& path);
// One plain path component: not empty, no "/", neither "." nor "..".
bool plain_component(std::string_view s);
// Names a regular file (links followed).
bool regular_file(const std::filesystem::path& p);
// A value of the process environment, or nothing.
std::optional<std::string> env_text(const char* name);
// `inner` lies under `root`, component by component (both canonical).
bool path_within(const std::filesystem::path& root, const std::filesystem::path& inner);
// The lines of a text: split at line feeds, a carriage return before one goes
// with it, and a final piece counts only when not empty.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            f(text.substr(pos));
            return;
        }
        std::size_t end = nl;
        if (end > pos && text[end - 1] == '\r') --end;
        f(text.substr(pos, end - pos));
        pos = nl + 1;
    }
}

}  // namespace code_assistant
