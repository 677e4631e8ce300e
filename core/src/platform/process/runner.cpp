/*
 * Starts programs and collects their outcome: run() captures output to the end, run_opener()
 * awaits a short-lived helper, start_detached() leaves the waiting to a thread, and LongLivedChild
 * keeps a child open for many exchanges. All but the detached form go through
 * spawn_waited_child(), which forks, prepares the child and learns of a failed exec through a
 * pipe. Captured output arrives over non-blocking pipes served by poll() against a steady-clock
 * deadline. run() and LongLivedChild kill the child's process group before reaping its leader,
 * because reaping frees the id that names the group.
 */
#include "platform/process/runner.hpp"

#include "platform/process/tied_fork.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace platform::process {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

// Close-on-exec is set as the pipe is made, so a child forked by another thread at that moment
// does not carry the ends past its exec; a stray copy of a write end would keep the reader from
// seeing end of file. On failure errno is left for the caller.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

// The flag belongs to one end's open file description, so the end given to the child stays
// blocking, as ordinary programs expect.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes to a child's input without SIGPIPE: a child that closed its input
// is a failed write (EPIPE) here, never a signal that ends this process.
ssize_t write_to_child(int fd, const char* data, std::size_t size) {
    sigset_t pipe_only, old, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::sigpending(&pending);
    // A SIGPIPE that was pending before the write belongs to someone else and must stay. Pending
    // signals of this kind do not queue, so afterwards the two could not be told apart.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const ssize_t n = ::write(fd, data, size);
    const int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        // The write raised it for this thread alone: taken back before the mask is.
        const timespec none{0, 0};
        // The zero timeout makes this return at once when nothing is pending, with EAGAIN, which
        // ends the loop.
        while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The signal calls may overwrite errno, and callers tell a full pipe (EAGAIN) from a closed
    // one by it.
    errno = err;
    return n;
}

// A NUL would end the text the child sees before the text that was checked.
bool holds_nul(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment) {
    const auto nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    return nul(program.native()) || std::any_of(args.begin(), args.end(), nul) ||
           std::any_of(environment.begin(), environment.end(), nul);
}

// The argument and environment vectors of an exec, made before any fork.
struct ExecVectors {
    // The pointer vectors point into the strings of the stores, so the stores must not change once
    // the pointers are taken, and the object must live until the exec. A copy would still point
    // into the strings of its source.
    std::vector<std::string> arg_store, env_store;
    std::vector<char*> argv, envp;

    ExecVectors(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment)
        : env_store(environment) {
        // The child sees the bare file name as its argv[0], "git" for /usr/bin/git; the full path
        // goes to the exec call separately.
        arg_store.push_back(program.filename().string());
        arg_store.insert(arg_store.end(), args.begin(), args.end());
        // Pointers are taken after the last insertion, since growth of the vector could move the
        // strings and leave them dangling.
        for (auto& a : arg_store) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// Starts `program` in a session of its own, with an empty signal mask and
// default dispositions; the spawn's error number, 0 when it started.
int spawn_session_leader(pid_t& pid, const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const posix_spawn_file_actions_t& actions) {
    if (holds_nul(program, args, environment)) return EINVAL;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    // An ignored signal stays ignored across exec, unlike a caught one, so the defaults have to be
    // asked for.
    posix_spawnattr_setsigdefault(&attr, &all);
    // The setters above merely store the two signal sets; without these flags the spawn would not
    // apply them.
    posix_spawnattr_setflags(&attr, short(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    ExecVectors exec(program, args, environment);
    // posix_spawn() returns its error number instead of setting errno, and does not search PATH.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, exec.argv.data(), exec.envp.data());
    posix_spawnattr_destroy(&attr);
    return rc;
}

// Starts a child that the caller waits for: in a process group of its own
// (or, for an opener, a session of its own), with an empty signal mask and
// default dispositions, its standard streams on the given descriptors, and
// killed by the kernel should this process die first, so an ended caller
// leaves nothing of its work running. The spawn's error number, 0 when it
// started.
int spawn_waited_child(pid_t& pid, const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment, const std::optional<std::filesystem::path>& cwd,
                       int in_fd, int out_fd, int err_fd, bool own_session = false) {
    if (holds_nul(program, args, environment)) return EINVAL;
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    ExecVectors exec(program, args, environment);
    const char* dir = cwd ? cwd->c_str() : nullptr;

    // Carries an error number from child to parent. The write end closes by itself on a successful
    // exec, so the parent reads zero bytes then, and a whole int when a step failed.
    UniqueFd report_r, report_w;
    if (!make_pipe(report_r, report_w)) return errno;
    int tie_error = 0;
    const pid_t child = fork_tied_child(tie_error);
    if (child == 0) {
        // _exit() skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice. The 127 does not reach the caller of a reported
        // failure, who gets `err` instead.
        auto fail = [&](int err) {
            while (::write(report_w.get(), &err, sizeof err) < 0 && errno == EINTR) {
            }
            ::_exit(127);
        };
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // Handlers go before the mask is cleared further down, so a signal held back until then
        // meets its default action and not a handler copied from the parent. The call fails for
        // SIGKILL and SIGSTOP, which cannot be changed, and that is ignored.
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        // Either call makes the child's pid the id of its own group, which is what lets callers
        // signal -pid. It happens before the exec, and the parent waits for the exec, so the group
        // exists by the time the parent returns.
        if ((own_session ? ::setsid() : ::setpgid(0, 0)) < 0) fail(errno);
        if (tie_error == ESRCH) ::_exit(127);  // the caller died before it was tied to it
        if (tie_error != 0) fail(tie_error);
        const int fds[3] = {in_fd, out_fd, err_fd};
        for (int target = 0; target < 3; ++target) {
            if (fds[target] < 0) continue;  // shared with the caller
            // dup2() onto the same number does nothing and would leave close-on-exec set, so the
            // stream would vanish at the exec. Onto another number it yields a copy without the
            // flag.
            if (fds[target] == target) {
                ::fcntl(target, F_SETFD, 0);  // keep it across exec
            } else if (::dup2(fds[target], target) < 0) {
                fail(errno);
            }
        }
        // The change of folder does not affect which program is run, because the public functions
        // insist on an absolute program path.
        if (dir && ::chdir(dir) != 0) fail(errno);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), exec.argv.data(), exec.envp.data());
        // Reached only when execve() has failed, as it does not return otherwise.
        fail(errno);
    }
    if (child < 0) return errno;
    // The parent's copy of the write end must go before the read below; with it open, a successful
    // exec would never show as end of file and the read would block.
    report_w.reset();
    int err = 0;
    ssize_t got;
    while ((got = ::read(report_r.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (got == ssize_t(sizeof err)) {
        // A child that reported a failure is reaped here and `pid` stays unwritten, so the caller
        // has nothing to wait for.
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return err;
    }
    pid = child;
    return 0;
}

}  // namespace

// The PATH folders are the ones find_program() searches, so a name looked up here and one looked
// up by the child resolve in the same places.
std::vector<std::string> fixed_environment() {
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
}

// The first PATH entry decides, even when the program is not found on it; without any there is no
// fallback to a default list.
std::optional<std::filesystem::path> find_program_in(std::string_view name, const std::vector<std::string>& environment) {
    for (const auto& entry : environment)
        if (entry.starts_with("PATH=")) return find_program_on(name, std::string_view(entry).substr(5));
    return std::nullopt;
}

// An unset PATH becomes an empty list, which holds no absolute folder and so finds nothing.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
    const char* search_path = std::getenv("PATH");
    return find_program_on(name, search_path != nullptr ? search_path : "");
}

std::vector<std::string> inherited_environment() {
    std::vector<std::string> out;
    // The strings are copied, so later changes to the environment do not reach the result; a null
    // environ, possible after clearenv(), gives an empty list.
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    return find_program_on(name, "/usr/local/bin:/usr/bin:/bin");
}

// A name with a slash is refused, as it could lead out of the listed folders. Empty and relative
// entries are skipped, though a shell would read an empty one as the current folder: for "sh" on
// ":/bin" the first entry is passed over and /bin/sh is tried. Results are therefore absolute, as
// run() requires.
std::optional<std::filesystem::path> find_program_on(std::string_view name, std::string_view search_path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        const auto colon = search_path.find(':');
        const std::string_view dir = search_path.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(dir) / std::string(name);
            struct stat st {};
            // The regular-file test is needed because a folder with search permission also passes
            // X_OK.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

// Returns as soon as the program has started. `ended` is called later on another thread, so
// whatever it refers to must still exist then; it learns nothing of the exit status, and it is not
// called when an error is returned.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::string>& environment,
                                                std::function<void()> ended) {
    if (!program.is_absolute()) return std::unexpected("program path is not absolute: " + program.string());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child itself and without close-on-exec, so that the three streams survive the
    // exec.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = spawn_session_leader(pid, program, args, environment, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(errno_text(program.c_str(), rc));
    try {
        // Somebody must wait for the child, or it would remain a zombie for as long as this
        // process runs.
        std::thread([pid, ended = std::move(ended)] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // Calling an empty std::function throws, and an exception leaving a thread ends the
            // whole process.
            if (ended) ended();
        }).detach();
    } catch (const std::system_error& e) {
        // Nothing would wait for it: ended and reaped here, and said so.
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(program.string() + ": no thread to wait for it could be started (" +
                               e.code().message() + "); it was stopped");
    }
    return {};
}

std::expected<RunResult, std::string> run_opener(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 const std::vector<std::string>& environment,
                                                 std::chrono::milliseconds timeout) {
    if (!program.is_absolute()) return std::unexpected("program path is not absolute: " + program.string());
    // One descriptor serves as input and as both outputs, hence read and write access.
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.valid()) return std::unexpected(errno_text("/dev/null", errno));
    pid_t pid = -1;
    const int rc = spawn_waited_child(pid, program, args, environment, std::nullopt, null.get(), null.get(),
                                      null.get(), true);
    if (rc != 0) return std::unexpected(errno_text(program.c_str(), rc));

    RunResult result;
    // The opener's end is awaited through a descriptor naming it, so the
    // wait needs no polling; only the opener itself is ever signalled.
    UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the status for the waitpid() below. With WNOHANG a call that finds
        // nothing ended also returns 0, so the zeroed si_pid is what tells the two cases apart.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        const auto now = Clock::now();
        if (now >= deadline) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // The cast rounds down, so 0.4 ms left would become a wait of 0 and a busy loop; adding 1
        // makes it 1 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (ended.valid()) {
            // The wait is capped at a minute to fit poll()'s int; a longer timeout simply takes
            // several rounds.
            pollfd fd{ended.get(), POLLIN, 0};
            ::poll(&fd, 1, int(std::min<long long>(left, 60'000)));
        } else {
            ::usleep(10'000);  // a kernel without pidfd_open
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Decided by how the process really ended: after a timeout this is normally signal 9, but an
    // opener that exited just before the kill keeps its exit code beside timed_out.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Moves data until the pipes close or a limit is hit, then waits for the leader, kills what is
// left of the group and reaps. An error is returned only when the child did not start; after that,
// trouble shows in the result's fields.
std::expected<RunResult, std::string> run(const RunRequest& request) {
    if (!request.program.is_absolute()) return std::unexpected("program path is not absolute: " + request.program.string());

    UniqueFd in_r, in_w, out_r, out_w, err_r, err_w;
    if (!make_pipe(in_r, in_w)) return std::unexpected(errno_text("pipe", errno));
    int out_fd = -1, err_fd = -1;  // -1: shared with the caller
    if (!request.share_output) {
        // With a caller's file in use out_r stays invalid, which is how the later steps know that
        // there is nothing to read; stderr works alike.
        if (request.stdout_file >= 0) {
            out_fd = request.stdout_file;
        } else {
            if (!make_pipe(out_r, out_w)) return std::unexpected(errno_text("pipe", errno));
            out_fd = out_w.get();
        }
        if (request.stderr_file >= 0) {
            err_fd = request.stderr_file;
        } else if (request.discard_stderr) {
            err_w.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
            if (!err_w.valid()) return std::unexpected(errno_text("/dev/null", errno));
            err_fd = err_w.get();
        } else {
            if (!make_pipe(err_r, err_w)) return std::unexpected(errno_text("pipe", errno));
            err_fd = err_w.get();
        }
    }

    pid_t pid = -1;
    const int rc = spawn_waited_child(pid, request.program, request.args, request.environment,
                                      request.working_directory, in_r.get(), out_fd, err_fd);
    if (rc != 0) return std::unexpected(errno_text(request.program.c_str(), rc));

    // The child's ends are closed here: a write end still held would keep the output from reaching
    // end of file, and a held in_r would hide that the child had closed its input.
    in_r.reset();
    out_w.reset();
    err_w.reset();
    set_nonblocking(in_w.get());
    if (out_r.valid()) set_nonblocking(out_r.get());
    if (err_r.valid()) set_nonblocking(err_r.get());
    // With nothing to send, closing at once gives a child that reads its input an end of file
    // instead of a wait.
    if (request.input.empty()) in_w.reset();

    RunResult result;
    const auto deadline = Clock::now() + request.timeout;
    std::size_t written = 0;
    bool killed = false;
    // The negative pid addresses the whole group. `killed` also tells the final wait that the end
    // was already brought about for a recorded reason.
    auto kill_group = [&] {
        if (!killed) ::kill(-pid, SIGKILL);
        killed = true;
    };

    // Output going to files is measured by their size, every few milliseconds.
    const bool watch_files = !request.share_output && (request.stdout_file >= 0 || request.stderr_file >= 0);
    auto files_past_limits = [&] {
        auto past = [](int fd, std::size_t limit) {
            struct stat st {};
            // The size is that of the whole file, so bytes it held before the start count as well.
            // Exactly `limit` bytes are still allowed.
            return fd >= 0 && ::fstat(fd, &st) == 0 && std::uint64_t(st.st_size) > limit;
        };
        return past(request.stdout_file, request.max_stdout) || past(request.stderr_file, request.max_stderr);
    };
    auto check_files = [&] {
        if (watch_files && !result.output_exceeded && files_past_limits()) {
            result.output_exceeded = true;
            kill_group();
        }
        return result.output_exceeded;
    };

    char buf[65536];
    // A child without input whose output is shared or goes to files skips this loop altogether;
    // the waiting loop below then enforces the deadline and the file limits.
    while (out_r.valid() || err_r.valid() || in_w.valid()) {
        const auto now = Clock::now();
        if (now >= deadline) {
            result.timed_out = true;
            kill_group();
            break;
        }
        int wait_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        // Growth of a file wakes no poll(), so the wait is cut to 10 ms to sample the sizes.
        if (watch_files) wait_ms = std::min(wait_ms, 10);
        std::array<pollfd, 3> fds{};
        int n = 0;
        // The array is packed with open descriptors only, so positions vary from round to round;
        // -1 means not polled this time.
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out_r.valid()) fds[idx_out = n++] = {out_r.get(), POLLIN, 0};
        if (err_r.valid()) fds[idx_err = n++] = {err_r.get(), POLLIN, 0};
        if (in_w.valid()) fds[idx_in = n++] = {in_w.get(), POLLOUT, 0};
        const int ready = ::poll(fds.data(), nfds_t(n), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            kill_group();
            break;
        }
        auto drain = [&](int idx, UniqueFd& fd, std::string& sink, std::size_t limit) {
            // Any event leads to a read, a hang-up included: the remaining bytes come first, and a
            // read of 0 then closes the descriptor.
            if (idx < 0 || fds[idx].revents == 0) return;
            const ssize_t got = ::read(fd.get(), buf, sizeof buf);
            if (got > 0) {
                // With a limit of 10, 8 bytes held and 5 arriving, 2 are kept and the result is
                // flagged; exactly 10 bytes pass unflagged. The sink never grows past the limit,
                // so the subtraction below cannot wrap.
                if (sink.size() + std::size_t(got) > limit) {
                    sink.append(buf, limit - sink.size());
                    result.output_exceeded = true;
                    kill_group();
                    fd.reset();
                } else {
                    sink.append(buf, std::size_t(got));
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                fd.reset();
            }
        };
        drain(idx_out, out_r, result.out, request.max_stdout);
        drain(idx_err, err_r, result.err, request.max_stderr);
        if (idx_in >= 0 && fds[idx_in].revents != 0) {
            const ssize_t put =
                write_to_child(in_w.get(), request.input.data() + written, request.input.size() - written);
            if (put > 0) {
                written += std::size_t(put);
                // Closing right after the last byte is the child's signal that its input is
                // complete.
                if (written == request.input.size()) in_w.reset();
            } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                in_w.reset();  // the child closed its input; what it read is its business
            }
        }
        if (check_files() || result.output_exceeded) break;
    }

    // Wait for the leader without reaping it, so its id still names the group
    // when the helpers it left behind are killed.
    for (;;) {
        siginfo_t info{};
        // Closed pipes do not mean an ended process: a child may close its output and work on, so
        // deadline and file limits still apply here.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        if (Clock::now() >= deadline) {
            // A group already killed for its output is not reported as timed out too.
            if (!killed) result.timed_out = true;
            kill_group();
            ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
            break;
        }
        // The group has been killed at this point, so a blocking wait for the leader is short.
        if (check_files()) {
            ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
            break;
        }
        ::usleep(1000);
    }
    // Catches what was written to files after the last sample, so output_exceeded can stand beside
    // a normal exit code.
    check_files();
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::expected<LongLivedChild, std::string> LongLivedChild::start(const LongLivedRequest& request) {
    if (!request.program.is_absolute()) return std::unexpected("program path is not absolute: " + request.program.string());
    UniqueFd in_r, in_w, out_r, out_w, err_r, err_w;
    if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
        return std::unexpected(errno_text("pipe", errno));
    LongLivedChild child;
    // The pid goes straight into the object, so from a successful start on its destructor ends and
    // reaps the child.
    const int rc = spawn_waited_child(child.pid_, request.program, request.args, request.environment,
                                      request.working_directory, in_r.get(), out_w.get(), err_w.get());
    if (rc != 0) return std::unexpected(errno_text(request.program.c_str(), rc));
    set_nonblocking(in_w.get());
    set_nonblocking(out_r.get());
    set_nonblocking(err_r.get());
    // The child's ends, in_r, out_w and err_w, stay local and close on return, so the end of the
    // child can show as end of file here.
    child.in_ = std::move(in_w);
    child.out_ = std::move(out_r);
    child.err_fd_ = std::move(err_r);
    child.max_stderr_ = request.max_stderr;
    child.max_read_ahead_ = request.max_read_ahead;
    return child;
}

// The source's pid becomes -1, which turns its reap() into a no-op; otherwise its destructor would
// kill the child that now belongs to this object.
LongLivedChild::LongLivedChild(LongLivedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      ended_(other.ended_),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_fd_(std::move(other.err_fd_)),
      out_buffer_(std::move(other.out_buffer_)),
      out_start_(other.out_start_),
      err_(std::move(other.err_)),
      max_stderr_(other.max_stderr_),
      max_read_ahead_(other.max_read_ahead_) {}

LongLivedChild& LongLivedChild::operator=(LongLivedChild&& other) noexcept {
    if (this != &other) {
        // The child held so far must go before its pid is overwritten, or nothing could reap it
        // any more. The self-assignment test keeps this from killing the child being kept.
        reap();
        pid_ = std::exchange(other.pid_, -1);
        ended_ = other.ended_;
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_fd_ = std::move(other.err_fd_);
        out_buffer_ = std::move(other.out_buffer_);
        out_start_ = other.out_start_;
        err_ = std::move(other.err_);
        max_stderr_ = other.max_stderr_;
        max_read_ahead_ = other.max_read_ahead_;
    }
    return *this;
}

LongLivedChild::~LongLivedChild() { reap(); }

// The whole group goes, helpers included, whatever state the child is in.
void LongLivedChild::reap() {
    // Also guards the kill below: a pid_ of 0 would address this process's own group, and -1 would
    // address process 1.
    if (pid_ <= 0) return;
    in_.reset();
    out_.reset();
    err_fd_.reset();
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// Makes a failure final: the group is killed, but pid_ is kept and the child left unreaped until
// reap(), so the id cannot pass to another process in between. The failure is returned ready for
// the caller's own return statement.
std::unexpected<LongLivedChild::Failure> LongLivedChild::end(Failure failure) {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
    ended_ = true;
    return std::unexpected(failure);
}

// Waits until input has room when `writing`, otherwise until something arrived or closed. Output
// is also read while writing, because a child blocked on a full output pipe would stop reading its
// input and both sides would hang. A reader may be woken by stderr alone, so callers check their
// buffer again and loop.
std::expected<void, LongLivedChild::Failure> LongLivedChild::wait(bool writing, Deadline deadline) {
    char buf[65536];
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return end(Failure::TimedOut);
        std::array<pollfd, 3> fds{};
        int n = 0, idx_out = -1, idx_err = -1, idx_in = -1;
        // While writing, output is read ahead only up to its bound; past it
        // the child waits for the caller, as through a pipe.
        const bool room = !writing || out_buffer_.size() - out_start_ < max_read_ahead_;
        if (!out_.valid() || (writing && !in_.valid())) return end(Failure::Ended);
        if (room) fds[idx_out = n++] = {out_.get(), POLLIN, 0};
        if (err_fd_.valid()) fds[idx_err = n++] = {err_fd_.get(), POLLIN, 0};
        if (writing) fds[idx_in = n++] = {in_.get(), POLLOUT, 0};
        const int wait_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        const int ready = ::poll(fds.data(), nfds_t(n), wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return end(Failure::Ended);
        // Back to the top, where the deadline test decides whether time is really up.
        if (ready == 0) continue;
        bool moved = false;
        if (idx_err >= 0 && fds[idx_err].revents != 0) {
            const ssize_t got = ::read(err_fd_.get(), buf, sizeof buf);
            if (got > 0) {
                // Unlike run(), the chunk that crosses the limit is dropped whole and the
                // conversation ends. Nothing here empties err_ between calls, so the bound is not
                // per answer.
                if (err_.size() + std::size_t(got) > max_stderr_) return end(Failure::OutputExceeded);
                err_.append(buf, std::size_t(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                err_fd_.reset();
            }
            moved = true;
        }
        if (idx_out >= 0 && fds[idx_out].revents != 0) {
            const ssize_t got = ::read(out_.get(), buf, sizeof buf);
            if (got > 0) {
                out_buffer_.append(buf, std::size_t(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                out_.reset();
            }
            // A closed output counts as movement too: the reader returns and finds out_ invalid
            // instead of polling until its deadline.
            moved = true;
        }
        if (idx_in >= 0 && fds[idx_in].revents != 0) {
            // When POLLOUT comes together with an error, the success below leads to another write,
            // which fails with EPIPE and ends the conversation there.
            if ((fds[idx_in].revents & POLLOUT) == 0) {  // the child closed its input
                in_.reset();
                return end(Failure::Ended);
            }
            return {};
        }
        // For a writer, arrived output is not enough; it goes round again until input has room.
        if (moved && !writing) return {};
    }
}

std::expected<void, LongLivedChild::Failure> LongLivedChild::write(std::string_view bytes, Deadline deadline) {
    if (!running()) return std::unexpected(Failure::Ended);
    while (!bytes.empty()) {
        // The write is tried first and wait() called only when the pipe takes no more, so short
        // messages cost no poll. A partial write just shortens `bytes`.
        const ssize_t put = write_to_child(in_.get(), bytes.data(), bytes.size());
        if (put > 0) {
            bytes.remove_prefix(std::size_t(put));
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
            in_.reset();
            return end(Failure::Ended);
        }
        if (auto w = wait(true, deadline); !w) return w;
    }
    return {};
}

// Returns the line without its newline, which does not count towards the limit. With max_bytes 4,
// "abcd" and a newline pass, while "abcde" fails even before its newline has come.
std::expected<std::string, LongLivedChild::Failure> LongLivedChild::read_line(std::size_t max_bytes,
                                                                             Deadline deadline) {
    if (!running()) return std::unexpected(Failure::Ended);
    std::size_t searched = out_start_;
    for (;;) {
        const auto nl = out_buffer_.find('\n', searched);
        if (nl != std::string::npos && nl - out_start_ <= max_bytes) {
            std::string line = out_buffer_.substr(out_start_, nl - out_start_);
            // Consumed bytes stay in the buffer ahead of out_start_; read_exact() is what moves
            // the rest to the front.
            out_start_ = nl + 1;
            return line;
        }
        if (nl != std::string::npos || out_buffer_.size() - out_start_ > max_bytes) return end(Failure::OutputExceeded);
        // The next search starts at the new bytes, so a long line arriving in pieces is not
        // scanned again from its beginning.
        searched = out_buffer_.size();
        // Tested after the buffer, so lines that arrived before the child closed its output are
        // still handed out.
        if (!out_.valid()) return end(Failure::Ended);
        if (auto w = wait(false, deadline); !w) return std::unexpected(w.error());
    }
}

std::expected<std::string, LongLivedChild::Failure> LongLivedChild::read_exact(std::size_t bytes, Deadline deadline) {
    if (!running()) return std::unexpected(Failure::Ended);
    // What was read ahead is moved to the front once, so a large answer is
    // collected in place.
    if (out_start_ > 0) {
        out_buffer_.erase(0, out_start_);
        out_start_ = 0;
    }
    // Reserving the full size up front spares a large answer repeated growth and copying.
    if (out_buffer_.capacity() < bytes) out_buffer_.reserve(bytes);
    while (out_buffer_.size() < bytes) {
        if (!out_.valid()) return end(Failure::Ended);
        if (auto w = wait(false, deadline); !w) return std::unexpected(w.error());
    }
    std::string answer;
    // An exact fit hands over the whole buffer without a copy, and out_start_ is already 0.
    // Otherwise, with 14 bytes held and 10 wanted, the first 10 are copied out and out_start_
    // becomes 10, leaving 4 for the next read.
    if (out_buffer_.size() == bytes) {
        answer = std::move(out_buffer_);
        // A moved-from string has no specified content, so it is cleared before it serves as the
        // buffer again.
        out_buffer_.clear();
    } else {
        answer = out_buffer_.substr(0, bytes);
        out_start_ = bytes;
    }
    return answer;
}

}  // namespace platform::process
