// Where the desktop's native routines find their files, and the bounded
// whole-file read they share.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <initializer_list>

namespace desktop_native {

// VANDR_GUI_ROOT when set (used as given, even empty); else "share/vandr"
// beside the program's own folder; "." when the program's path is unknown.
std::filesystem::path gui_root();
// The running program's path (/proc/self/exe), when the system tells it.
std::optional<std::filesystem::path> executable_path();

// "VuzedUDU" under the GUI root: published reports and the sync cursor.
std::filesystem::path source_root(const std::filesystem::path& gui_root);
std::filesystem::path audit_registry_path(const std::filesystem::path& gui_root);

// Reads a whole file but never more than `limit` + 1 bytes, so a caller that
// bounds the size can tell "too large" without holding all of it. The error
// is the system's text.
std::expected<std::string, std::string> read_file_bounded(const std::filesystem::path& path, std::size_t limit);

// The text without white space (Unicode's) at either end.
std::string_view trim_space(std::string_view s);

// The bytes as text, each invalid UTF-8 byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The pattern with each "{}" replaced by the next argument, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> utf8_env(const char* name);

}  // namespace desktop_native
