/*
 * Forks children for tests, most of them leading a process group of their own, polls until they
 * end, and turns their wait status into a shell-like number. A spawned program goes from building
 * arguments and environment, through fork, to descriptor setup and exec in the child; the test
 * then holds its pid and must reap it by waiting or stopping. Forked bodies skip exec and answer
 * with their return value. Other functions build command lines that start a program inside new
 * namespaces, or edit the LD_PRELOAD entry of an environment list before it is handed to a child.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "temp_dir.hpp"
#include "waiting.hpp"

extern char** environ;

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings' own buffers, so the vector passed in must stay alive and
// unchanged until exec. The closing null is what execv and execve take as the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// An exit with 3 gives 3, and a death by SIGKILL (9) gives 137. An exit with 137 looks the same as
// that death.
int shell_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Between fork and exec only async-signal-safe calls: everything the child
// needs is made beforehand.
[[noreturn]] void become(char* const* argv, char* const* envp, const char* out, const char* err, bool same_file,
                         int flags, int stdin_fd, int keep_fd, bool close_stdout, bool close_stderr, pid_t parent,
                         const std::vector<ResourceLimit>& limits) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its children along
    // If the parent died between fork and prctl, the death signal would not come any more. The
    // changed parent id reveals that case.
    if (::getppid() != parent) ::_exit(127);
    // The copy made by dup2 does not carry close-on-exec, so a source opened with O_CLOEXEC still
    // reaches the program as its stdin.
    if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
    int out_fd = -1;
    if (out != nullptr) {
        out_fd = ::open(out, flags, 0600);
        if (out_fd >= 0) ::dup2(out_fd, 1);
    }
    if (err != nullptr) {
        // With one file for both streams the open descriptor is shared, and so is its offset. Two
        // separate opens without O_APPEND would each write from position 0 and overwrite one
        // another.
        int err_fd = same_file ? out_fd : ::open(err, flags, 0600);
        if (err_fd >= 0) ::dup2(err_fd, 2);
    }
    // Closing comes after the redirections, so a request to close a stream wins over a file named
    // for it.
    if (close_stdout) ::close(1);
    if (close_stderr) ::close(2);
    // Closes what lies below and above the kept descriptor: with keep_fd 7 that is 3 to 6 here,
    // then 8 upwards. With keep_fd 3 nothing lies between, and below 3 everything from 3 up is
    // closed.
    if (keep_fd > 3) ::close_range(3, keep_fd - 1, 0);
    if (keep_fd >= 3) ::close_range(keep_fd + 1, ~0U, 0);
    else ::close_range(3, ~0U, 0);
    // The limits come after the opens and copies above, so a low limit on descriptors or file size
    // does not disturb that setup. A refused limit ends the child with 127 rather than running the
    // program without it.
    for (const ResourceLimit& l : limits) {
        const rlimit r{l.soft, l.hard};
        if (::setrlimit(l.resource, &r) != 0) ::_exit(127);
    }
    // A null envp means this process's own environment, which execv passes on. Neither call
    // searches PATH, so argv[0] must be a usable path.
    if (envp != nullptr) ::execve(argv[0], argv, envp);
    else ::execv(argv[0], argv);
    ::_exit(127);
}

}  // namespace

// Returns the child's pid, or -1 for an empty argv or a failed fork. A program that cannot be
// executed still yields a pid here and shows up later as exit status 127.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return -1;
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs = pointers(args);
    // Preloads are added just to an explicit environment. With inherit_environment this list goes
    // unused, since the child gets a null envp.
    std::vector<std::string> env = options.pass_on_preloads && !options.inherit_environment
                                       ? passing_on_preloads(options.environment, current_environment())
                                       : options.environment;
    std::vector<char*> env_ptrs = pointers(env);
    const std::string out = options.stdout_file.string(), err = options.stderr_file.string();
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.append ? O_APPEND : O_TRUNC);
    // Taken before the fork, because the child compares it with getppid to learn whether its
    // parent is still there.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        become(arg_ptrs.data(), options.inherit_environment ? nullptr : env_ptrs.data(), out.empty() ? nullptr : out.c_str(),
               err.empty() ? nullptr : err.c_str(), !out.empty() && out == err, flags, options.stdin_fd,
               options.keep_fd, options.close_stdout, options.close_stderr, parent, options.limits);
    // Parent and child both set the group, so it exists whichever runs first. Once the child has
    // passed exec this call fails, which does no harm as the child did it before.
    if (pid > 0) ::setpgid(pid, pid);  // settled before anyone signals the group
    return pid;
}

// An empty result means the child still runs at the deadline and has not been reaped; -1 means
// there was nothing to wait for. A returned status has reaped the child, so its pid must not be
// used again.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds deadline) {
    // waitpid takes -1 and 0 as "any child" and "any child of my group", so a failed spawn's pid
    // would reap a stranger.
    if (pid <= 0) return -1;
    const auto until = Clock::now() + deadline;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return shell_status(status);
        if (got < 0 && errno != EINTR) return -1;  // not (or no longer) our child
        // Checked after waitpid, so even a deadline of zero looks once and finds a child that has
        // already ended.
        if (Clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Answers true once a thread has really been refused. Both the soft and the hard limit are
// lowered, so an unprivileged process cannot undo this and should be one that ends soon, such as a
// forked body.
bool refuse_new_threads() {
    // Every new thread asks for a stack of 1 GiB, and the address space has
    // room for less.
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    // std::thread starts threads with the default attributes, so changing that default is what
    // reaches them.
    const bool set = ::pthread_attr_setstacksize(&attr, std::size_t(1) << 30) == 0 &&
                     ::pthread_setattr_default_np(&attr) == 0;
    ::pthread_attr_destroy(&attr);
    if (!set) return false;
    std::uint64_t kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) kib = std::stoull(line.substr(7));
    if (kib == 0) return false;
    // VmSize is in KiB, so shifting by 10 gives bytes, and 512 MiB are added for ordinary
    // allocations. A process of 100 MiB gets a limit of 612 MiB, where a stack of 1 GiB cannot
    // fit.
    const rlim_t limit = (static_cast<rlim_t>(kib) << 10) + (rlim_t(512) << 20);
    const rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_AS, &r) != 0) return false;
    try {
        std::thread([] {}).join();
        return false;
    } catch (const std::system_error&) {
        return true;
    }
}

// The child has been reaped on return, so its id names no process until the kernel hands it out
// again. A failed spawn gives -1.
pid_t ended_process_id() {
    pid_t pid = spawn({"/bin/true"});
    (void)wait_exit(pid, std::chrono::seconds(30));
    return pid;
}

// Forks a writer that creates a file named prefix, its own pid, suffix, writes `first` and stops
// itself. After SIGCONT it writes `rest`, syncs and renames the file to `target`. The child exits
// with 0 if all went well and 1 otherwise; a path too long for the buffer means no fork at all.
EarlierWriter::EarlierWriter(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                             std::string_view first, std::string_view rest, const std::filesystem::path& target) {
    // Everything the child needs is made here: after fork it calls only
    // what is safe in a copy of a process that may have other threads.
    const std::string head = (folder / std::string(prefix)).native();
    const std::string tail(suffix), before(first), after(rest), put = target.native();
    char path[4096];
    // Reserves 20 bytes for the pid's digits; the strict bound leaves one more for the closing
    // null.
    if (head.size() + 20 + tail.size() >= sizeof path) return;
    pid_ = ::fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
        char digits[20];
        int n = 0;
        // The digits come out lowest first, so 407 is stored as 7, 0, 4 and copied into the path
        // from the back.
        for (pid_t id = ::getpid(); id > 0; id /= 10) digits[n++] = static_cast<char>('0' + id % 10);
        std::size_t at = 0;
        for (char c : head) path[at++] = c;
        while (n > 0) path[at++] = digits[--n];
        for (char c : tail) path[at++] = c;
        path[at] = '\0';
        // O_EXCL makes a leftover file of that name an error, so the child does not write into
        // someone else's file.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, before.data(), before.size()) != static_cast<ssize_t>(before.size())) ::_exit(1);
        ::raise(SIGSTOP);
        // Reached after the stop, once SIGCONT arrives. RENAME_NOREPLACE lets the rename fail if
        // the target exists by then, and the temporary file stays behind.
        if (::write(fd, after.data(), after.size()) != static_cast<ssize_t>(after.size()) || ::fsync(fd) != 0 ||
            ::renameat2(AT_FDCWD, path, AT_FDCWD, put.c_str(), RENAME_NOREPLACE) != 0)
            ::_exit(1);
        ::_exit(0);
    }
    // The parent rebuilds the child's file name from the pid fork returned, the same number the
    // child got from getpid.
    temporary_ = folder / (std::string(prefix) + std::to_string(pid_) + tail);
}

EarlierWriter::~EarlierWriter() { kill(); }

// A stopped child has already created its file and written the first part, so true means both are
// in place. It looks through /proc and does not reap, so a child that failed early just runs out
// the deadline.
bool EarlierWriter::stopped(std::chrono::milliseconds deadline) const {
    return pid_ > 0 && eventually([&] { return is_stopped(pid_); }, deadline);
}

// Call it after stopped() has said true: a SIGCONT sent earlier is lost, and the child would then
// stop with nobody to wake it. On a missed deadline pid_ is kept, so kill() and the destructor
// still end the child.
std::optional<int> EarlierWriter::go_on(std::chrono::milliseconds deadline) {
    if (pid_ <= 0 || ::kill(pid_, SIGCONT) != 0) return std::nullopt;
    auto status = wait_exit(pid_, deadline);
    if (status) pid_ = -1;
    return status;
}

// SIGKILL also ends a stopped process, so this works at whatever point the child stands. Resetting
// pid_ makes a second call do nothing and keeps it from hitting a reused id.
void EarlierWriter::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    (void)wait_exit(pid_, std::chrono::seconds(30));
    pid_ = -1;
}

// Signals the group and also the process itself, in case it leads no group. If it outlives the
// grace time, SIGKILL follows. The caller's pid becomes -1, and the result is the shell-like
// status: 143 for a death by SIGTERM.
int stop(pid_t& pid, int sig, std::chrono::milliseconds grace) {
    if (pid <= 0) return -1;
    ::kill(-pid, sig);
    ::kill(pid, sig);
    auto status = wait_exit(pid, grace);
    if (!status) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        status = wait_exit(pid, std::chrono::seconds(30));
    }
    pid = -1;
    return status.value_or(-1);
}

// The body runs in a copy of this process, so what it changes in memory is lost and just the low 8
// bits of its result return: 256 arrives as 0, -1 as 255. _exit skips static destructors and stdio
// flushing, which belong to the parent.
std::optional<int> run_forked(const std::function<int()>& body, std::chrono::milliseconds deadline) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::_exit(body() & 0xff);
    }
    if (pid < 0) return -1;
    ::setpgid(pid, pid);
    auto status = wait_exit(pid, deadline);
    // The status stays empty after the kill, so the caller can tell a missed deadline from an
    // exit.
    if (!status) stop(pid, SIGKILL);
    return status;
}

namespace {

// Writes `text` to the file `path` of /proc; whether it took it whole.
bool write_proc(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The id map files accept their content in one write, so a short write counts as failure and
    // is not continued.
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

// The exit status that says the namespace could not be made, which no body
// of a test answers.
constexpr int kNoNamespace = 254;

// Moves this process into new namespaces of `kinds` (CLONE_NEWPID,
// CLONE_NEWNS), where the test is no root in a user namespace of its own
// too, its user and group mapped to themselves; whether it could.
bool unshare_as_this_user(int kinds) {
    // Read before unshare: inside a fresh user namespace the ids have no mapping yet and would
    // read as the overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) return ::unshare(kinds) == 0;
    // A user namespace needs a process with a single thread, which a fresh fork is. The order
    // matters too: without privileges the kernel takes gid_map only after setgroups is denied. For
    // user 1000 the map reads "1000 1000 1", one id mapped to itself.
    return ::unshare(CLONE_NEWUSER | kinds) == 0 &&
           write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write_proc("/proc/self/setgroups", "deny") &&
           write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

}  // namespace

// An empty result stands both for a namespace that could not be made and for a missed deadline.
std::optional<int> run_forked_in_another_pid_namespace(const std::function<int()>& body,
                                                       std::chrono::milliseconds deadline) {
    auto status = run_forked(
        [&]() -> int {
            // Unsharing the pid namespace does not move the caller, just the children it forks
            // afterwards, hence the second fork below.
            if (!unshare_as_this_user(CLONE_NEWPID)) return kNoNamespace;
            // The first process of the namespace is the one forked now.
            const pid_t first = ::fork();
            if (first == 0) ::_exit(body() & 0xff);
            if (first < 0) return kNoNamespace;
            int got = 0;
            // This wait has no deadline of its own. The inner process inherits the group of this
            // one, so when run_forked gives up, its kill reaches both.
            while (::waitpid(first, &got, 0) < 0 && errno == EINTR) {
            }
            return shell_status(got);
        },
        deadline);
    if (status == kNoNamespace) return std::nullopt;
    return status;
}

std::optional<int> run_forked_without_proc(const std::function<int()>& body, std::chrono::milliseconds deadline) {
    auto status = run_forked(
        [&]() -> int {
            // Must come before the mounts: the id maps are written through /proc, which the tmpfs
            // then covers with an empty folder.
            if (!unshare_as_this_user(CLONE_NEWNS)) return kNoNamespace;
            // Nothing mounted here reaches the namespace the test runs in.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                return kNoNamespace;
            return body();
        },
        deadline);
    if (status == kNoNamespace) return std::nullopt;
    return status;
}

// A process that is gone has no stat file; the text is then empty and the answer false. A process
// halted by a debugger shows a lower-case 't' and does not count.
bool is_stopped(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "PID (NAME) STATE ...": the name may hold anything, a ')' too.
    const auto end = stat.rfind(')');
    // In "12 (a) b) T 1" the last ')' ends the name, and the state letter sits two places after
    // it.
    return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'T';
}

// Empty means such a namespace can be made. The trial runs once per process and later calls repeat
// its answer.
std::optional<std::string> no_other_pid_namespace() {
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (run_forked_in_another_pid_namespace([] { return 0; }, std::chrono::seconds(60)) == 0) return std::nullopt;
        return std::string("this system refuses this user a process namespace of its own (") +
               (::geteuid() == 0 ? "unshare -p" : "unshare -U -p: user namespaces may be turned off") + ")";
    }();
    return why;
}

// Prefixes argv so that it runs as the first process of a new pid namespace, or returns nothing
// where that is refused. Without --fork, unshare itself would stay outside; --kill-child ends the
// program when unshare dies.
std::optional<std::vector<std::string>> in_another_pid_namespace(const std::vector<std::string>& argv) {
    std::vector<std::string> line{"/usr/bin/unshare"};
    if (::geteuid() != 0) line.emplace_back("--map-current-user");
    for (const char* option : {"--pid", "--fork", "--kill-child"}) line.emplace_back(option);
    // Tried once per process with /bin/true, on a copy of the prefix, before argv is added to the
    // line.
    static const bool allowed = [&] {
        auto probe = line;
        probe.emplace_back("/bin/true");
        const std::string program = probe.front();
        probe.erase(probe.begin());
        return run_program(program, probe).exit_code == 0;
    }();
    if (!allowed) return std::nullopt;
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

// Starts the bodies as nearly at once as it can: the children block reading a pipe into which
// nothing is written, and closing its write end frees them together. That needs each child to
// close its own copy of the write end first. The results keep the order of the bodies; a failed
// pipe gives an empty list.
std::vector<int> run_forked_together(const std::vector<std::function<int()>>& bodies,
                                     std::chrono::milliseconds deadline) {
    int gate[2];
    if (::pipe(gate) != 0) return {};
    std::vector<pid_t> children;
    for (const auto& body : bodies) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::close(gate[1]);
            char c;
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(body() & 0xff);
        }
        if (pid > 0) ::setpgid(pid, pid);
        // A failed fork is kept as -1, so that statuses and bodies stay matched by index.
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int> statuses;
    const auto until = Clock::now() + deadline;
    for (pid_t pid : children) {
        if (pid < 0) {
            statuses.push_back(-1);
            continue;
        }
        // The deadline is shared: of 1000 ms, a first child that takes 700 leaves 300 for the
        // next. Once it has passed, the rest get zero, which still picks up those that have ended.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        auto status = wait_exit(pid, std::max(left, std::chrono::milliseconds(0)));
        if (!status) stop(pid, SIGKILL);
        // A child killed for lateness is reported as -1, the same as one that could not be forked.
        statuses.push_back(status.value_or(-1));
    }
    return statuses;
}

// Returns the text without its newline. At end of input, on an error or at the deadline it returns
// what came so far, so a partial line looks like a whole one.
std::string read_line(int fd, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return line;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return line;
        char c;
        // Reads byte by byte, so whatever follows the newline stays in the pipe for the next
        // reader.
        if (::read(fd, &c, 1) != 1 || c == '\n') return line;
        line += c;
    }
}

// A file that cannot be opened reads as empty, which lets callers poll for one not yet created.
std::string output_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool wait_for_output(const std::filesystem::path& file, std::string_view text, std::chrono::milliseconds deadline) {
    return eventually([&] { return output_of(file).find(text) != std::string::npos; }, deadline);
}

// Hands the program the write end of a pipe and returns the first line it writes there. Every '@'
// in the arguments becomes the descriptor's number: with 5, "--fd=@" turns into "--fd=5". The
// child is left running, and the caller must stop or await it through `pid`.
std::string spawn_reporting_line(std::vector<std::string> argv, SpawnOptions options, pid_t& pid,
                                 std::chrono::milliseconds deadline) {
    // Set first, so that after a failed pipe the caller's later stop(pid) finds nothing to do.
    pid = -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    // The write end alone crosses exec.
    ::fcntl(fds[1], F_SETFD, 0);
    for (auto& a : argv)
        for (auto at = a.find('@'); at != std::string::npos; at = a.find('@', at))
            a.replace(at, 1, std::to_string(fds[1]));
    options.keep_fd = fds[1];
    pid = spawn(argv, options);
    ::close(fds[1]);
    // The parent's write end is closed by now, so a child that ends without a word gives end of
    // input at once, unless a descendant still holds the pipe.
    std::string line = pid > 0 ? read_line(fds[0], deadline) : std::string();
    ::close(fds[0]);
    return line;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

namespace {

constexpr std::string_view kPreload = "LD_PRELOAD=";

// The libraries `environment` preloads, in order, its LD_PRELOAD entry taken
// out of it (the loader takes spaces and colons alike between them).
std::vector<std::string> take_preloads(std::vector<std::string>& environment) {
    std::vector<std::string> libraries;
    const auto entry = std::find_if(environment.begin(), environment.end(),
                                    [](const std::string& e) { return e.starts_with(kPreload); });
    if (entry == environment.end()) return libraries;
    // Runs of separators give empty pieces, which are dropped: "/a.so: /b.so" yields "/a.so", an
    // empty piece, then "/b.so". The min below covers the last name, which has no separator after
    // it.
    for (std::string_view rest = std::string_view(*entry).substr(kPreload.size()); !rest.empty();) {
        const std::string_view one = rest.substr(0, rest.find_first_of(": "));
        rest.remove_prefix(std::min(rest.size(), one.size() + 1));
        if (!one.empty()) libraries.emplace_back(one);
    }
    // The pieces were views into this entry, so it may go only after the names have been copied.
    environment.erase(entry);
    return libraries;
}

// Expects the old entry to be taken out already, or there would be two. An empty list adds
// nothing, so the variable disappears instead of being set to nothing.
void put_preloads(std::vector<std::string>& environment, const std::vector<std::string>& libraries) {
    if (libraries.empty()) return;
    std::string entry(kPreload);
    for (const auto& one : libraries) entry += (entry.size() == kPreload.size() ? "" : ":") + one;
    environment.push_back(std::move(entry));
}

}  // namespace

// Preloads the library through a symlink in a temporary folder, so a space or colon in its own
// folder's path does not split the entry. Links are made once per library and kept until this
// process ends, since programs may start later with the returned environment.
std::vector<std::string> with_preload(std::vector<std::string> environment, const std::filesystem::path& library) {
    static std::mutex lock;
    static std::map<std::filesystem::path, std::unique_ptr<TempDir>> links;
    std::string link;
    {
        const std::lock_guard<std::mutex> held(lock);
        // A first lookup leaves an empty pointer in the map. If making the link throws, it stays
        // empty and the next call tries again.
        auto& dir = links[library];
        if (!dir) {
            auto made = std::make_unique<TempDir>("vandr-preload");
            std::error_code ec;
            // The target is made absolute because a relative one would be resolved from the link's
            // folder.
            std::filesystem::create_symlink(std::filesystem::absolute(library), made->path() / library.filename(), ec);
            if (ec)
                throw std::runtime_error("linking " + (made->path() / library.filename()).string() + " to " +
                                         library.string() + ": " + ec.message());
            dir = std::move(made);
        }
        link = (dir->path() / library.filename()).string();
    }
    auto libraries = take_preloads(environment);
#if defined(VANDR_SANITIZER_RUNTIME)
    // Removed wherever it stands and put in front, so the runtime is listed once and loads before
    // the other libraries, as sanitizers require.
    std::erase(libraries, std::string(VANDR_SANITIZER_RUNTIME));
    libraries.insert(libraries.begin(), VANDR_SANITIZER_RUNTIME);
#endif
    libraries.push_back(std::move(link));
    put_preloads(environment, libraries);
    return environment;
}

// Adds to `environment` what `own` carries of the slow-fsync settings and preloads. Values already
// in `environment` win, and its libraries stay ahead: "/x.so" joined with "/y.so:/x.so" gives
// "/x.so:/y.so".
std::vector<std::string> passing_on_preloads(std::vector<std::string> environment, const std::vector<std::string>& own) {
    constexpr std::string_view kSlow = "SLOW_FSYNC_";
    const auto named = [&](std::string_view entry) {
        return std::any_of(environment.begin(), environment.end(), [&](const std::string& e) {
            // Names are compared with their '=', so one that merely begins like another does not
            // match.
            return e.substr(0, e.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
        });
    };
    for (const auto& entry : own)
        if (entry.starts_with(kSlow) && entry.find('=') != std::string::npos && !named(entry)) environment.push_back(entry);
    std::vector<std::string> test_own = own;
    auto passed = take_preloads(test_own);
    // Not passed on are names without an absolute path, the libraries whose file name starts with
    // libvandr_, and the sanitizer's runtime.
    std::erase_if(passed, [](const std::string& one) {
        const std::string name = std::filesystem::path(one).filename().string();
        return !one.starts_with('/') || name.starts_with("libvandr_")
#if defined(VANDR_SANITIZER_RUNTIME)
               || one == VANDR_SANITIZER_RUNTIME
#endif
            ;
    });
    if (passed.empty()) return environment;
    auto libraries = take_preloads(environment);
    for (auto& one : passed)
        if (std::find(libraries.begin(), libraries.end(), one) == libraries.end()) libraries.push_back(std::move(one));
    put_preloads(environment, libraries);
    return environment;
}

// Compares file names alone, so the library is dropped from whatever folder it was preloaded, the
// links of with_preload included.
std::vector<std::string> without_preload(std::vector<std::string> environment, std::string_view file_name) {
    auto libraries = take_preloads(environment);
    std::erase_if(libraries, [&](const std::string& one) { return std::filesystem::path(one).filename() == file_name; });
    put_preloads(environment, libraries);
    return environment;
}

// Full sends stdout to /dev/full, where writes fail for lack of space; Closed starts the program
// without descriptor 1. Stderr goes to a file, so the program's complaint can still be read.
BrokenOutputRun run_with_broken_output(const std::vector<std::string>& argv, BrokenOutput how,
                                       std::vector<std::string> environment, std::chrono::milliseconds deadline) {
    TempDir dir("broken-output");
    const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    SpawnOptions options;
    options.environment = std::move(environment);
    options.stdout_file = how == BrokenOutput::Full ? std::filesystem::path("/dev/full") : std::filesystem::path();
    options.close_stdout = how == BrokenOutput::Closed;
    options.stderr_file = dir / "stderr";
    options.stdin_fd = null_input;
    pid_t pid = spawn(argv, options);
    if (null_input >= 0) ::close(null_input);
    BrokenOutputRun run;
    auto status = wait_exit(pid, deadline);
    // A program that outlasts the deadline is killed and normally reports 137.
    run.exit_status = status ? *status : stop(pid, SIGKILL);
    run.err = output_of(dir / "stderr");
    return run;
}

// The command line mounts a 4 KiB tmpfs over `folder`, fills it and then replaces the shell with
// argv, so the exit status is the program's own. The mount hides what the folder held before.
// Status 125 means the mount failed and the program did not run.
std::optional<std::vector<std::string>> on_a_full_disk(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& argv) {
    // Whether this user may mount a tmpfs in a namespace of its own (over
    // /tmp there, which no one else sees).
    static const bool namespaces =
        run_program("/usr/bin/unshare", {"-Urm", "/bin/mount", "-t", "tmpfs", "-o", "size=4k", "none", "/tmp"})
            .exit_code == 0;
    if (!namespaces) return std::nullopt;
    // A mount refused after all runs nothing: on the real disk the program
    // would not meet a full one.
    std::vector<std::string> line{"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
                                  "mount -t tmpfs -o size=4k none \"$0\" || { echo \"on_a_full_disk: no tmpfs could "
                                  "be mounted at $0\" >&2; exit 125; }; head -c 4096 /dev/zero > \"$0/fill\" "
                                  "2>/dev/null; exec \"$@\"",
                                  folder.string()};
    // In the script the folder is $0 and these words are "$@", so spaces and quotes in them pass
    // through unchanged.
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

// Gives the reason to report when without_proc returned nothing; it does no check itself.
std::string why_not_without_proc() {
#if defined(VANDR_SANITIZER_RUNTIME)
    return "a sanitizer build's runtime reads its options and every thread from /proc, so its programs cannot run "
           "where the system shows none";
#else
    return "this user may not mount a tmpfs over /proc in a namespace of its own";
#endif
}

std::optional<std::vector<std::string>> without_proc(const std::vector<std::string>& argv) {
#if defined(VANDR_SANITIZER_RUNTIME)
    // Its leak checker dies at the program's end without /proc.
    return std::nullopt;
#endif
    std::vector<std::string> line{"/usr/bin/unshare"};
    // mount(8) mounts only for root: a user mapped to root in a namespace
    // of its own is root enough there.
    if (::geteuid() != 0) line.emplace_back("--map-root-user");
    line.emplace_back("--mount");
    // The trial mounts over /proc in a namespace that ends with the command, and its answer holds
    // for the rest of the process.
    static const bool allowed = [&] {
        auto probe = line;
        probe.insert(probe.end(), {"/bin/mount", "-t", "tmpfs", "none", "/proc"});
        const std::string program = probe.front();
        probe.erase(probe.begin());
        return run_program(program, probe).exit_code == 0;
    }();
    if (!allowed) return std::nullopt;
    // A mount refused after all runs nothing: with /proc the program would
    // not meet a system without it.
    line.insert(line.end(), {"/bin/sh", "-c",
                             "mount -t tmpfs none /proc || { echo \"without_proc: no tmpfs could be mounted over "
                             "/proc\" >&2; exit 125; }; exec \"$@\"",
                             "without_proc"});
    // The word before these fills $0; without it the program's name would be taken as $0 and be
    // missing from "$@".
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

// Without a given environment the program gets this process's own, whole; a given one still
// receives the preloads passed on from here.
platform::process::RunResult run_program(const std::filesystem::path& program, std::vector<std::string> args,
                                         std::string input, std::optional<std::vector<std::string>> environment,
                                         std::chrono::milliseconds timeout) {
    platform::process::RunRequest request;
    request.program = program;
    request.args = std::move(args);
    request.input = std::move(input);
    request.environment = environment ? passing_on_preloads(std::move(*environment), current_environment())
                                      : current_environment();
    request.timeout = timeout;
    auto result = platform::process::run(request);
    if (result) return *result;
    // A run that gave no result is returned as a RunResult with the reason in err, so callers
    // check one type; its other members keep their defaults.
    platform::process::RunResult failed;
    failed.err = result.error();
    return failed;
}

}  // namespace test_support
