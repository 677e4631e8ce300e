// Reads /proc only: the lock table, the holder's descriptors and its
// network namespace's socket table. Never signals or connects to anything.
#include "platform/proc_view.hpp"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"
#include "platform/unix_socket_file.hpp"

namespace platform {

namespace {

// Every system table read here is far smaller; a bound keeps a huge one
// from taking memory on the way to an error message.
constexpr std::uint64_t kTableBound = std::uint64_t(16) << 20;

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find(' ', start), line.size());
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

template <typename N>
std::optional<N> number(std::string_view text, int base = 10) {
    N value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template <typename Line>
void each_line(std::string_view text, Line&& on_line) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        on_line(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Calls `on_entry(name, full path)` for each open descriptor of `pid`; false
// when they cannot be listed (another user's process, or gone).
template <typename Entry>
bool each_descriptor(pid_t pid, Entry&& on_entry) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        on_entry(dir + "/" + e->d_name);
    }
    ::closedir(d);
    return true;
}

// Whether `pid` has the very file `target` open: the lock table names an
// inode, and only this tells it apart from one of another file system.
bool has_open(pid_t pid, const struct stat& target) {
    bool found = false;
    each_descriptor(pid, [&](const std::string& fd) {
        struct stat st {};
        if (!found && ::stat(fd.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) found = true;
    });
    return found;
}

// The executable of `pid` as /proc names it, else its command name; empty
// when neither can be read.
std::string program_of(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    if (!ec && !exe.empty()) return exe.string();
    auto comm = read_regular_file(proc + "/comm", 4096, LastLink::Follow);
    if (!comm) return {};
    std::string name = std::move(*comm);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Whether `pid` runs the very executable file this process runs.
bool runs_this_program(pid_t pid) {
    struct stat theirs {}, ours {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    return ::stat(exe.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 &&
           theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path that leads now to the folder a process holds as `held` (its
// /proc/PID/fd/N or cwd); empty where none does: a folder removed reads as
// "PATH (deleted)", and one moved where no path shows leads nowhere.
std::filesystem::path path_of_held_folder(const std::string& held) {
    char link[4096];
    const ssize_t n = ::readlink(held.c_str(), link, sizeof link);
    if (n <= 0 || std::size_t(n) == sizeof link || link[0] != '/') return {};
    std::filesystem::path folder(std::string(link, std::size_t(n)));
    struct stat that {}, seen {};
    if (::stat(held.c_str(), &that) != 0 || ::stat(folder.c_str(), &seen) != 0 || !same_file(that, seen)) return {};
    return folder;
}

// The path that leads now to the socket a process bound as `path`; empty
// where none does: its file removed, or moved with its folder where no path
// shows. One bound through a descriptor of a folder the process holds
// ("/proc/self/fd/N/./NAME", as an earlier service bound its socket) is
// named by that folder's path now, where that path still leads to the
// folder it holds.
std::filesystem::path bound_path(pid_t pid, std::string_view path) {
    constexpr std::string_view through = "/proc/self/fd/";
    std::filesystem::path named(std::string{path});
    if (path.starts_with(through)) {
        const std::string_view rest = path.substr(through.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || !number<int>(rest.substr(0, slash))) return {};
        const auto folder =
            path_of_held_folder("/proc/" + std::to_string(pid) + "/fd/" + std::string(rest.substr(0, slash)));
        if (folder.empty()) return {};
        named = (folder / std::string(rest.substr(slash + 1))).lexically_normal();
    }
    struct stat st {};
    if (::lstat(named.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return named;
}

// The path that leads now to the socket of inode `socket_inode` that `pid`
// bound by `name` relative to a folder (as the service binds its own, inside
// the folder it holds): a folder the process holds open, or stands in, that
// holds this very socket's file (any socket of that name where the kernel
// does not say which file is its), named by its path where that path still
// leads to it; empty where none does.
std::filesystem::path bound_in_a_folder(pid_t pid, std::string_view name, unsigned long socket_inode) {
    const auto file = bound_socket_file_of(socket_inode);
    std::vector<std::string> folders{"/proc/" + std::to_string(pid) + "/cwd"};
    each_descriptor(pid, [&](const std::string& fd) { folders.push_back(fd); });
    for (const auto& held : folders) {
        struct stat folder {}, socket {};
        if (::stat(held.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) continue;
        if (::lstat((held + "/" + std::string(name)).c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode)) continue;
        if (file && !is_socket_file(*file, socket.st_dev, socket.st_ino)) continue;
        const auto at = path_of_held_folder(held);
        if (at.empty()) continue;
        const auto named = (at / std::string(name)).lexically_normal();
        struct stat now {};
        if (::lstat(named.c_str(), &now) == 0 && same_file(now, socket)) return named;
    }
    return {};
}

// The stream sockets `pid` listens on, by the paths that lead to them, and
// the names of those no path leads to now.
struct Listening {
    std::vector<std::filesystem::path> reached;
    std::vector<std::string> unreached;
};

Listening listening_sockets(pid_t pid) {
    std::set<unsigned long> own;
    each_descriptor(pid, [&](const std::string& fd) {
        char link[64];
        const ssize_t n = ::readlink(fd.c_str(), link, sizeof link - 1);
        if (n <= 0) return;
        const std::string_view text(link, static_cast<std::size_t>(n));
        if (!text.starts_with("socket:[") || !text.ends_with("]")) return;
        if (auto inode = number<unsigned long>(text.substr(8, text.size() - 9))) own.insert(*inode);
    });
    Listening out;
    if (own.empty()) return out;
    auto table = read_regular_file("/proc/" + std::to_string(pid) + "/net/unix", kTableBound, LastLink::Follow);
    if (!table) return out;
    // "Num RefCount Protocol Flags Type St Inode Path": a listening socket's
    // flags hold __SO_ACCEPTCON (0x10000); its path is the rest of the line.
    bool header = true;
    each_line(*table, [&](std::string_view line) {
        if (std::exchange(header, false)) return;
        const auto w = words(line);
        if (w.size() < 8) return;
        const auto flags = number<unsigned long>(w[3], 16);
        const auto inode = number<unsigned long>(w[6]);
        if (!flags || (*flags & 0x10000) == 0 || w[4] != "0001" || !inode || !own.contains(*inode)) return;
        const std::size_t path_at = static_cast<std::size_t>(w[7].data() - line.data());
        const std::string_view path = line.substr(path_at);
        // "@NAME": an abstract socket, which no path names.
        if (path.starts_with('@')) return;
        auto named = path.starts_with('/') ? bound_path(pid, path) : bound_in_a_folder(pid, path, *inode);
        if (!named.empty()) out.reached.push_back(std::move(named));
        else out.unreached.emplace_back(path);
    });
    return out;
}

}  // namespace

std::vector<std::filesystem::path> listening_socket_paths(pid_t pid) { return listening_sockets(pid).reached; }

std::optional<std::chrono::nanoseconds> process_start_time(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    // A /proc mounted for another process namespace names other processes.
    char self[32];
    const ssize_t n = ::readlink("/proc/self", self, sizeof self);
    if (n <= 0 || std::size_t(n) == sizeof self || number<pid_t>(std::string_view(self, std::size_t(n))) != ::getpid())
        return std::nullopt;
    const auto stat = read_regular_file("/proc/" + std::to_string(pid) + "/stat", 4096, LastLink::Follow);
    if (!stat) return std::nullopt;
    // "PID (COMM) STATE ...": the command may hold anything, ")" too; the
    // start is the 22nd field, the 20th after it.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    if (const auto end = rest.find('\n'); end != std::string_view::npos) rest = rest.substr(0, end);
    const auto w = words(rest);
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    const auto ticks = w.size() > 19 ? number<std::uint64_t>(w[19]) : std::nullopt;
    if (!ticks || ticks_per_second <= 0) return std::nullopt;
    timespec real{}, boot{};
    if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return std::nullopt;
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    const nanoseconds boot_on_the_wall_clock =
        seconds(real.tv_sec) + nanoseconds(real.tv_nsec) - seconds(boot.tv_sec) - nanoseconds(boot.tv_nsec);
    return boot_on_the_wall_clock + seconds(*ticks / std::uint64_t(ticks_per_second)) +
           nanoseconds((*ticks % std::uint64_t(ticks_per_second)) * 1'000'000'000 / std::uint64_t(ticks_per_second));
}

bool proc_shown() {
    struct statfs fs {};
    return ::statfs("/proc", &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::string proc_missing() {
    return "this system shows no /proc (no proc file system is mounted there, as in a chroot or a container "
           "without one); mount it (mount -t proc proc /proc) and try again";
}

std::expected<std::filesystem::path, std::string> own_program_file() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n > 0) return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
    const int err = n < 0 ? errno : ENOENT;
    if (!proc_shown()) return std::unexpected("the path of this program could not be read: " + proc_missing());
    return std::unexpected("the path of this program (/proc/self/exe) could not be read: " +
                           contract::IoError::from_errno(err).message);
}

std::optional<LockHolder> flock_holder(const std::filesystem::path& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return std::nullopt;
    auto table = read_regular_file("/proc/locks", kTableBound, LastLink::Follow);
    if (!table) return std::nullopt;
    std::optional<LockHolder> holder;
    // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF"; a waiter's line has "->" after the number.
    each_line(*table, [&](std::string_view line) {
        const auto w = words(line);
        if (holder || w.size() < 6 || w[1] != "FLOCK" || w[3] != "WRITE") return;
        const auto pid = number<pid_t>(w[4]);
        const std::size_t colon = w[5].rfind(':');
        const auto inode = colon == std::string_view::npos ? std::nullopt : number<std::uint64_t>(w[5].substr(colon + 1));
        if (!pid || *pid <= 0 || !inode || *inode != static_cast<std::uint64_t>(target.st_ino)) return;
        if (has_open(*pid, target)) {
            auto listening = listening_sockets(*pid);
            holder = LockHolder{*pid, std::move(listening.reached), std::move(listening.unreached), program_of(*pid),
                                runs_this_program(*pid)};
        }
    });
    return holder;
}

}  // namespace platform
