#include "shell/chosen_files.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "json/utf8.hpp"
#include "platform/fd_io.hpp"
#include "platform/random.hpp"

namespace desktop::shell {

namespace {

namespace fs = std::filesystem;

// The longest name the service takes for a reviewed file.
constexpr std::size_t MAX_NAME_BYTES = 255;

std::string refusal(std::string_view code, std::string_view detail) {
    return std::string(code) + ": " + std::string(detail);
}

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string what_stands_there(unsigned type) {
    switch (type) {
        case S_IFDIR: return "a folder";
        case S_IFIFO: return "a named pipe (FIFO)";
        case S_IFSOCK: return "a socket";
        case S_IFCHR:
        case S_IFBLK: return "a device";
        default: return "not a regular file";
    }
}

// Why the file at `path` is not taken, from what opening or reading it found
// (`choosing`: as it is chosen, when no file of that name there is a name
// that names none, never one moved since).
std::string refused(const platform::FileReadError& e, const fs::path& path, std::uint64_t limit, bool choosing) {
    using K = platform::FileReadError::Kind;
    switch (e.kind) {
        case K::NotRegular: return refusal(CHOSEN_FILE_NOT_A_FILE, what_stands_there(e.file_type));
        case K::TooLarge:
            return e.grew ? refusal(CHOSEN_FILE_GREW, "past " + std::to_string(limit) + " bytes while it was read")
                          : refusal(CHOSEN_FILE_TOO_LARGE, shown_file_name(path) + " exceeds " + std::to_string(limit) + " bytes");
        case K::Open: {
            if ((e.os_error == ENOENT || e.os_error == ENOTDIR) && choosing)
                return refusal(CHOSEN_FILE_NOT_FOUND, "no file of that name there");
            if (e.os_error == ENOENT || e.os_error == ENOTDIR)
                return refusal(CHOSEN_FILE_GONE, "no file there now (moved or deleted)");
            // A socket cannot be opened at all ("no such device"): say what stands there.
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                return refusal(CHOSEN_FILE_NOT_A_FILE, what_stands_there(st.st_mode & S_IFMT));
            return refusal(CHOSEN_FILE_UNREADABLE, os_text(e.os_error));
        }
        case K::Link:
        case K::Read: break;
    }
    return refusal(CHOSEN_FILE_UNREADABLE, os_text(e.os_error));
}

// The chooser's location entry names a file whose name is not text by the
// name it shows for it (each bad sequence as U+FFFD, a note after it), and
// no file of that name exists: the file meant is the one in that folder
// whose name reads so.
std::optional<fs::path> meant_by_shown_name(const fs::path& path) {
    const std::string typed = path.filename().native();
    if (typed.find("\xEF\xBF\xBD") == std::string::npos) return std::nullopt;
    std::error_code ec;
    for (auto it = fs::directory_iterator(path.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (json::utf8::valid(name)) continue;
        const std::string read = json::utf8::lossy(name);
        if (typed == read || typed.starts_with(read + " (")) return it->path();
    }
    return std::nullopt;
}

}  // namespace

std::string shown_file_name(const fs::path& path) {
    const std::string name = path.filename().native();
    std::string shown;
    std::string_view rest(name);
    while (!rest.empty()) {
        std::uint32_t cp = 0;
        std::size_t n = json::utf8::decode(rest, cp);
        if (n == 0) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(rest.front()));
            shown += escaped;
            n = 1;
        } else {
            shown.append(rest.substr(0, n));
        }
        rest.remove_prefix(n);
    }
    return shown;
}

ChosenFileCheck check_chosen_file(const fs::path& path) {
    const std::string name = path.filename().native();
    const auto refuse = [](std::string shown, std::string why) {
        return ChosenFileCheck{std::move(shown), std::unexpected(std::move(why))};
    };
    if (!json::utf8::valid(name)) return refuse(shown_file_name(path), refusal(CHOSEN_FILE_NAME_NOT_UTF8, shown_file_name(path)));
    if (name.empty() || name.size() > MAX_NAME_BYTES ||
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return refuse(name, refusal(CHOSEN_FILE_NAME_INVALID, name));
    // What stands there is judged before it is opened: a device is never opened for a look.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (auto meant = err == ENOENT ? meant_by_shown_name(path) : std::nullopt)
            return refuse(shown_file_name(*meant), refusal(CHOSEN_FILE_NAME_NOT_UTF8, shown_file_name(*meant)));
        return refuse(name, refused(platform::FileReadError{platform::FileReadError::Kind::Open, err, {}, {}}, path, 0, true));
    }
    if (!S_ISREG(st.st_mode)) return refuse(name, refusal(CHOSEN_FILE_NOT_A_FILE, what_stands_there(st.st_mode & S_IFMT)));
    auto file = platform::open_regular_file(path, UINT64_MAX, platform::LastLink::Follow);
    if (!file) return refuse(name, refused(file.error(), path, UINT64_MAX, true));
    return ChosenFileCheck{name, file->size};
}

std::expected<std::string, std::string> read_chosen_file(const fs::path& path, std::uint64_t limit) {
    auto bytes = platform::read_regular_file(path, limit, platform::LastLink::Follow);
    if (!bytes) return std::unexpected(refused(bytes.error(), path, limit, false));
    return std::move(*bytes);
}

std::optional<fs::path> dropped_file(std::string_view uri) {
    const std::string text(uri);
    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(text.c_str(), &host, nullptr);
    std::optional<fs::path> local;
    if (name && (!host || std::strcmp(host, "localhost") == 0)) local = fs::path(name);
    g_free(name);
    g_free(host);
    return local;
}

std::string not_a_local_file() { return refusal(CHOSEN_FILE_NOT_A_FILE, "a place on another computer or on the web"); }

ChosenFiles& ChosenFiles::process() {
    static ChosenFiles files;
    return files;
}

std::string ChosenFiles::issue(std::string_view window, FileChoice kind, std::filesystem::path path) {
    // 128 bits of the system's random source: a token cannot be guessed.
    auto random = platform::random_hex(16);
    if (!random) return {};
    std::string token = "chosen-file-" + *random;
    // Page files are counted apart: a person adding many files never pushes
    // out a dialog's answer, nor a dialog a file under review.
    const bool page = kind == FileChoice::Page;
    const auto same_table = [page](const Grant& g) { return (g.kind == FileChoice::Page) == page; };
    std::lock_guard lock(mutex_);
    if (static_cast<std::size_t>(std::count_if(grants_.begin(), grants_.end(), same_table)) >=
        (page ? MAX_PAGE_FILES : MAX_LIVE))
        grants_.erase(std::find_if(grants_.begin(), grants_.end(), same_table));
    grants_.push_back(Grant{std::string(window), kind, token, std::move(path)});
    return token;
}

std::optional<std::filesystem::path> ChosenFiles::take(std::string_view window, FileChoice kind,
                                                       std::string_view token) {
    // A page file is read again and again, never spent.
    if (token.empty() || kind == FileChoice::Page) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (auto it = grants_.begin(); it != grants_.end(); ++it) {
        if (it->token != token) continue;
        if (it->window != window || it->kind != kind) return std::nullopt;
        std::filesystem::path path = std::move(it->path);
        grants_.erase(it);
        return path;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> ChosenFiles::page_file(std::string_view window, std::string_view token) {
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (const Grant& g : grants_)
        if (g.token == token) return g.window == window && g.kind == FileChoice::Page ? std::optional(g.path) : std::nullopt;
    return std::nullopt;
}

void ChosenFiles::forget(std::string_view window, const std::vector<std::string>& tokens) {
    std::lock_guard lock(mutex_);
    std::erase_if(grants_, [&](const Grant& g) {
        return g.window == window && std::find(tokens.begin(), tokens.end(), g.token) != tokens.end();
    });
}

void ChosenFiles::forget_window(std::string_view window) {
    std::lock_guard lock(mutex_);
    std::erase_if(grants_, [&](const Grant& g) { return g.window == window; });
}

}  // namespace desktop::shell
