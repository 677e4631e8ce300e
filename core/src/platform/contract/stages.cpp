#include "platform/contract/stages.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <random>
#include <string>

#include "platform/contract/made_folder.hpp"
#include "platform/proc_view.hpp"
#include "platform/program.hpp"
#include "platform/unique_fd.hpp"

namespace platform::contract {

namespace {

// The registered stages: copies of their paths made when each was
// registered, and the writer's hold of each that has one. A Stage that goes
// while an exception unwinds leaves both here, and removing it needs no
// memory.
constexpr int SLOTS = 16;
struct Slot {
    char* path = nullptr;
    int held = -1;
};
std::mutex g_slots_mutex;
std::array<Slot, SLOTS> g_slots{};

int take_slot(const char* path) {
    char* copy = ::strdup(path);
    if (copy == nullptr) platform::throw_out_of_memory();
    std::lock_guard lock(g_slots_mutex);
    for (int i = 0; i < SLOTS; ++i)
        if (g_slots[i].path == nullptr) {
            g_slots[i] = Slot{copy, -1};
            return i;
        }
    std::free(copy);
    return -1;
}

void hold_in_slot(int slot, int held) {
    if (slot < 0) return;
    std::lock_guard lock(g_slots_mutex);
    g_slots[slot].held = held;
}

void free_slot(int slot) {
    if (slot < 0) return;
    std::lock_guard lock(g_slots_mutex);
    std::free(g_slots[slot].path);
    g_slots[slot] = Slot{};
}

// A folder's entries, read in place, no memory taken; the entries other than
// "." and "..", removed one by one, then the folder. `depth` bounds the
// stack a nested stage takes.
void remove_tree_at(int at, const char* name, int depth) noexcept {
    if (::unlinkat(at, name, 0) == 0 || errno == ENOENT) return;
    if (errno != EISDIR && errno != EPERM) return;
    if (depth > 8) return;
    const int dir = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    // Removing entries while the folder is read may move the others past the
    // reader: read from the start again until a pass finds nothing.
    for (int pass = 0; pass < 64; ++pass) {
        alignas(dirent64) char buffer[4096];
        bool found = false;
        if (::lseek(dir, 0, SEEK_SET) != 0) break;
        for (;;) {
            const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t offset = 0; offset < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
                offset += entry->d_reclen;
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
                found = true;
                remove_tree_at(dir, entry->d_name, depth + 1);
            }
        }
        if (!found) break;
    }
    ::close(dir);
    ::unlinkat(at, name, AT_REMOVEDIR);
}

bool all_digits(std::string_view s, std::size_t most) {
    return !s.empty() && s.size() <= most && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether a writer that held nothing, as earlier builds' writers held
// nothing, may still be writing the leftover standing as `st` that carries
// the id `pid`: a process of that id lives (another user's too: EPERM), and,
// where the system shows when it started, it started before the leftover
// was last written, as its writer did; one that started later is another
// that came to have the id (the first process of a container started
// again). This process holds every write of its own, so a name of its own
// id is of one that had it before.
bool unheld_writer_may_run(pid_t pid, const struct stat& st) {
    if (pid <= 0 || pid == ::getpid()) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    const auto started = platform::process_start_time(pid);
    if (!started) return true;
    // The start is known to the clock tick, rounded down.
    const auto tick = std::chrono::nanoseconds(1'000'000'000 / std::max(::sysconf(_SC_CLK_TCK), 1L));
    const auto written = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return *started <= written + tick;
}

// Whether `name` in `dir` leads, not through a link, to the file open as `fd`.
bool name_leads_to(int dir, const char* name, int fd) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

Stage::Stage(std::filesystem::path path)
    : path_(std::move(path)), slot_(take_slot(path_.c_str())), unwinding_at_start_(std::uncaught_exceptions()) {}

Stage::~Stage() {
    if (!pending_) return;
    // An exception on its way up: the handler at the top removes it, once the
    // memory held below it is free again.
    if (slot_ >= 0 && std::uncaught_exceptions() > unwinding_at_start_) return;
    remove();
}

std::expected<void, std::error_code> Stage::make_folder() {
    auto held = make_held_folder(path_);
    if (!held) return std::unexpected(held.error());
    if (held_ >= 0) ::close(held_);
    held_ = held->release();
    hold_in_slot(slot_, held_);
    return {};
}

void Stage::keep() {
    pending_ = false;
    free_slot(slot_);
    slot_ = -1;
    if (held_ >= 0) ::close(held_);
    held_ = -1;
}

void Stage::remove() {
    // Removed while still held: no clearer meets it half removed.
    remove_tree_at(AT_FDCWD, path_.c_str(), 0);
    keep();
}

void remove_pending_stages() noexcept {
    std::lock_guard lock(g_slots_mutex);
    for (Slot& slot : g_slots) {
        if (slot.path == nullptr) continue;
        remove_tree_at(AT_FDCWD, slot.path, 0);
        if (slot.held >= 0) ::close(slot.held);
        std::free(slot.path);
        slot = Slot{};
    }
}

bool hold_as_writer(int dir, const char* name, int fd) {
    // A clearer holds it only while it looks and removes: the wait is short.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return name_leads_to(dir, name, fd);
}

UniqueFd take_leftover(int dir, const char* name, bool folders, std::optional<pid_t> writer) {
    // Looked at before it is opened: a FIFO or a device is never opened.
    struct stat seen {};
    if (::fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (!S_ISREG(seen.st_mode) && !(folders && S_ISDIR(seen.st_mode))) return {};
    if (writer && unheld_writer_may_run(*writer, seen)) return {};
    // A file is opened for writing where its mode lets it, as a network file
    // system that locks through byte ranges wants for an exclusive lock.
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::openat(dir, name, (S_ISDIR(seen.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDWR) | flags));
    if (!fd.valid() && errno == EACCES && !S_ISDIR(seen.st_mode)) fd.reset(::openat(dir, name, O_RDONLY | flags));
    if (!fd.valid()) return {};
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // Held by its writer, or a file system that holds nothing: it stays.
    if (rc != 0) return {};
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0 || held.st_dev != seen.st_dev || held.st_ino != seen.st_ino ||
        !name_leads_to(dir, name, fd.get()))
        return {};
    return fd;
}

std::expected<UniqueFd, std::error_code> make_held_folder(const std::filesystem::path& path) {
    for (int attempt = 0;; ++attempt) {
        // Made in the folder held as its parent and opened from it, so that
        // an exchange of that folder meanwhile never puts it in another's.
        auto made = make_folder_held(path, 0700, 0700, Parents::Required);
        if (!made) {
            // Taken away between the mkdir and the open: made anew.
            if (made.error().code == std::errc::no_such_file_or_directory && attempt < 15) continue;
            return std::unexpected(made.error().code);
        }
        if (!made->made) return std::unexpected(std::make_error_code(std::errc::file_exists));
        if (hold_as_writer(made->parent.get(), made->name.c_str(), made->fd.get())) return std::move(made->fd);
        if (attempt == 15) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

std::string new_stage_name(std::string_view prefix) {
    static const std::uint64_t start = [] {
        std::random_device random;
        return ((std::uint64_t(random()) << 32) | random()) & ((std::uint64_t(1) << 48) - 1);
    }();
    static std::atomic<std::uint64_t> counter{0};
    return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(start + counter.fetch_add(1));
}

std::optional<pid_t> writer_in_name(std::string_view name, std::string_view prefix, char separator) {
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    std::string_view digits = rest;
    if (separator != '\0') {
        const auto at = rest.find(separator);
        if (at == std::string_view::npos || !all_digits(rest.substr(at + 1), 20)) return std::nullopt;
        digits = rest.substr(0, at);
    }
    if (!all_digits(digits, 10)) return std::nullopt;
    const long long pid = std::stoll(std::string(digits));
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::optional<pid_t> marked_stage_writer(std::string_view name, std::string_view marker) {
    const auto at = name.rfind(marker);
    if (!name.starts_with('.') || at == std::string_view::npos || at < 2) return std::nullopt;
    const auto prefix = name.substr(0, at + marker.size());
    if (auto writer = writer_in_name(name, prefix, '-')) return writer;
    return writer_in_name(name, prefix);
}

std::size_t remove_stale_stages(const std::filesystem::path& directory,
                                const std::function<std::optional<pid_t>(std::string_view name)>& writer_of,
                                const std::function<bool(int at, std::string_view name)>& is_stage) {
    const std::filesystem::path where = directory.empty() ? std::filesystem::path(".") : directory;
    UniqueFd dir(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return 0;
    std::size_t removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(where, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        const auto writer = writer_of(name);
        if (!writer) continue;
        UniqueFd taken = take_leftover(dir.get(), name.c_str(), true, writer);
        if (!taken.valid()) continue;
        struct stat st {};
        if (::fstat(taken.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (!is_stage(dir.get(), name)) continue;
        remove_tree_at(dir.get(), name.c_str(), 0);
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) ++removed;
    }
    return removed;
}

bool stage_holds_only(int at, std::string_view name, const std::function<bool(std::string_view entry)>& allowed) {
    const int fd = ::openat(at, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool only = true;
    // A listing cut off by an error has not shown the whole stage: it is
    // not taken as holding only what may go.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entry_name = entry->d_name;
        if (entry_name != "." && entry_name != ".." && !allowed(entry_name)) only = false;
        errno = 0;
    }
    if (errno != 0) only = false;
    ::closedir(dir);
    return only;
}

}  // namespace platform::contract
