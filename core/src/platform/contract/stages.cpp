#include "platform/contract/stages.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>

#include "platform/program.hpp"
#include "platform/unique_fd.hpp"

namespace platform::contract {

namespace {

// The registered stages' paths, copies of their own made when the stage was
// registered: a Stage that goes while an exception unwinds leaves its copy
// here, and removing it needs no memory.
constexpr int SLOTS = 16;
std::mutex g_slots_mutex;
std::array<char*, SLOTS> g_slots{};

int take_slot(const char* path) {
    char* copy = ::strdup(path);
    if (copy == nullptr) platform::throw_out_of_memory();
    std::lock_guard lock(g_slots_mutex);
    for (int i = 0; i < SLOTS; ++i)
        if (g_slots[i] == nullptr) {
            g_slots[i] = copy;
            return i;
        }
    std::free(copy);
    return -1;
}

void free_slot(int slot) {
    if (slot < 0) return;
    std::lock_guard lock(g_slots_mutex);
    std::free(g_slots[slot]);
    g_slots[slot] = nullptr;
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

// The process's program name as the kernel keeps it; empty when unreadable.
std::string_view program_name_of(const char* proc_file, char (&buffer)[64]) {
    const int fd = ::open(proc_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return {};
    std::string_view name(buffer, static_cast<std::size_t>(got));
    while (!name.empty() && name.back() == '\n') name.remove_suffix(1);
    return name;
}

bool all_digits(std::string_view s, std::size_t most) {
    return !s.empty() && s.size() <= most && s.find_first_not_of("0123456789") == std::string_view::npos;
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

void Stage::keep() {
    pending_ = false;
    free_slot(slot_);
    slot_ = -1;
}

void Stage::remove() {
    remove_tree_at(AT_FDCWD, path_.c_str(), 0);
    keep();
}

void remove_pending_stages() noexcept {
    std::lock_guard lock(g_slots_mutex);
    for (char*& path : g_slots) {
        if (path == nullptr) continue;
        remove_tree_at(AT_FDCWD, path, 0);
        std::free(path);
        path = nullptr;
    }
}

bool stage_writer_gone(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    char proc_file[64];
    std::snprintf(proc_file, sizeof proc_file, "/proc/%d/comm", static_cast<int>(pid));
    char theirs_buffer[64], ours_buffer[64];
    const std::string_view theirs = program_name_of(proc_file, theirs_buffer);
    const std::string_view ours = program_name_of("/proc/self/comm", ours_buffer);
    return !theirs.empty() && !ours.empty() && theirs != ours;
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
        if (!writer || !stage_writer_gone(*writer)) continue;
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
        if (!is_stage(dir.get(), name)) continue;
        remove_tree_at(dir.get(), name.c_str(), 0);
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) ++removed;
    }
    return removed;
}

}  // namespace platform::contract
