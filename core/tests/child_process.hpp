// Programs a test starts and ends itself: never through a shell, each in a
// process group of its own that goes down with the test, and every wait
// bounded by a deadline. A program run to its end goes through
// platform::process::run (run_program below).
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/contract/shell_word.hpp"
#include "platform/process/runner.hpp"

namespace test_support {

// A resource limit the child takes on before it becomes the program, as
// prlimit(1) would set it: RLIMIT_NOFILE, RLIMIT_AS and the like.
struct ResourceLimit {
    int resource;
    rlim_t soft, hard;
};

struct SpawnOptions {
    // The child's whole environment, "NAME=value" each...
    std::vector<std::string> environment{};
    // ...or, instead, the test's own.
    bool inherit_environment = false;
    // A whole environment of the child's own still takes on what slows this
    // test's disk (passing_on_preloads); off for a child that must run with
    // no preload at all (the SDK engine refuses one).
    bool pass_on_preloads = true;
    // Where standard output and standard error go (made 0600); empty: the
    // test's own streams. Both may name one file.
    std::filesystem::path stdout_file{};
    std::filesystem::path stderr_file{};
    // Appends to those files instead of emptying them first.
    bool append = false;
    // The child's standard input, when given.
    int stdin_fd = -1;
    // A descriptor the child keeps (one it reports on); every other one
    // above standard error is closed.
    int keep_fd = -1;
    // Standard output or error closed, as a shell's `>&-` and `2>&-` leave them.
    bool close_stdout = false;
    bool close_stderr = false;
    // Limits set in the child; one that cannot be set fails the exec (127).
    std::vector<ResourceLimit> limits{};
};

// Starts argv[0], an absolute path; the child's pid, or -1 when no child
// could be made. A program that cannot be executed exits with 127.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The child's exit status once it has ended, in the shell's form (its exit
// code, or 128 + the signal that ended it); nullopt while it still runs at
// the deadline. A zero deadline looks without waiting.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds deadline);

// Sends `sig` to the child and its group, waits up to `grace`, then kills
// them outright. Reaps the child, sets `pid` to -1 and answers its exit
// status; -1 when there was no child of ours to wait for.
int stop(pid_t& pid, int sig = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(2));

// Reads up to the first newline (which is dropped): what came before it, or
// before the end of the stream or the deadline.
std::string read_line(int fd, std::chrono::milliseconds deadline);

// What a child has written so far to `file` (its standard output or error,
// or a log it keeps): empty while there is nothing.
std::string output_of(const std::filesystem::path& file);

// Waits until `file` holds `text`. A running program writes its lines on its
// own schedule, which no answer or window it shows orders: a line is looked
// for once it is there, never at the moment of some other sign. False when it
// had not come by the deadline (a loaded machine's).
bool wait_for_output(const std::filesystem::path& file, std::string_view text,
                     std::chrono::milliseconds deadline = std::chrono::minutes(2));

// Starts a program that reports one line on a descriptor it is told of (as
// Xvfb's -displayfd or dbus-daemon's --print-address): every "@" in argv
// stands for that descriptor's number. The line, empty when none came by the
// deadline; the child in `pid`.
std::string spawn_reporting_line(std::vector<std::string> argv, SpawnOptions options, pid_t& pid,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Runs `body` in a forked copy of the test process: what it returned (0 to
// 255) as the exit status, 128 + the signal that ended it, or nullopt when it
// had not ended by the deadline (it is then killed). For library calls that
// must neither hang nor crash, where a hang would otherwise hang the test.
std::optional<int> run_forked(const std::function<int()>& body, std::chrono::milliseconds deadline);

// Runs each body in a forked copy of the test process, all released at one
// moment (one close of a pipe they wait on), for races between processes:
// the exit status of each as run_forked gives it, -1 for one that had not
// ended by the deadline (it is then killed).
std::vector<int> run_forked_together(const std::vector<std::function<int()>>& bodies,
                                     std::chrono::milliseconds deadline = std::chrono::minutes(2));

// Runs `body` as run_forked does, but in a process namespace of its own, as
// a sandboxed or containerised program runs: there the test process and
// every process outside have no ids, and their ids name other processes or
// none. Where the test is no root, in a user namespace of its own too, its
// user mapped to itself. Nullopt also where no such namespace can be made
// (no_other_pid_namespace says why).
std::optional<int> run_forked_in_another_pid_namespace(const std::function<int()>& body,
                                                       std::chrono::milliseconds deadline);

// The command line that runs `argv` in a process namespace of its own, as
// run_forked_in_another_pid_namespace runs a body (unshare); none where this
// user may not make one.
std::optional<std::vector<std::string>> in_another_pid_namespace(const std::vector<std::string>& argv);

// Whether the process `pid` is stopped (SIGSTOP), as one the slow-fsync
// preload stopped at a flush is.
bool is_stopped(pid_t pid);

// Why this user may not run a process in a process namespace of its own,
// for a test to skip with; none where it may.
std::optional<std::string> no_other_pid_namespace();

// The signals a long-running program may be sent, and whether each is a
// stop: TERM, INT and HUP (a terminal closing) stop it cleanly, USR1 and USR2
// change nothing.
struct SignalCase {
    const char* name;
    int sig;
    bool stops;
};
inline constexpr SignalCase kSignalsSent[] = {{"TERM", SIGTERM, true}, {"INT", SIGINT, true},   {"HUP", SIGHUP, true},
                                              {"USR1", SIGUSR1, false}, {"USR2", SIGUSR2, false}};

// In a forked copy of the test (run_forked): from here on no new thread can
// be started, while memory for everything else is still there. False when
// that could not be set up.
bool refuse_new_threads();

// The test's own environment, "NAME=value" each.
std::vector<std::string> current_environment();

// `text` as one word of a shell command line, whatever it holds (spaces,
// quotes, `$`): for the stand-in scripts a test writes, which name paths of
// the checkout and of the test's folders. The rule the programs' ways on
// name their paths by, so a test reads a line as a person's shell does.
using platform::contract::shell_word;

// `environment` with `library` preloaded into a program started with it,
// after the libraries its LD_PRELOAD names already, in their order. The
// dynamic loader splits that list at spaces and colons and has no escape, so
// the library is named through a link in a private folder under /tmp (made
// once, gone with the test process): a checkout at "~/my vandr" loads it too.
// In a sanitizer build the sanitizers' runtime stands first in the list, as
// the build's programs need it, and only once.
std::vector<std::string> with_preload(std::vector<std::string> environment, const std::filesystem::path& library);

// `environment`, a child's own, with what this test runs under to slow its
// disk passed on from `own` (the test's environment): its SLOW_FSYNC_*
// settings where the child sets none, and its preloaded libraries after the
// child's, but never the test's own instruments (libvandr_*, which a test
// hands to the children it means through with_preload) or a library named
// from the test binary's folder ($ORIGIN). Without it a slow-disk run slows
// the test and never the service the test starts.
std::vector<std::string> passing_on_preloads(std::vector<std::string> environment, const std::vector<std::string>& own);

// `environment` less the preloaded libraries named `file_name`, the others
// kept in their order.
std::vector<std::string> without_preload(std::vector<std::string> environment, std::string_view file_name);

// The id of a process that ran and has ended (reaped): what a writer that
// crashed leaves in the names of its temporary files.
pid_t ended_process_id();

// A writer of an earlier build, stood in for by a process of its own: it
// makes the file `folder` / (`prefix` + its process id + `suffix`) new, as
// those builds named their temporary files, writes `first` into it and
// stops itself (SIGSTOP) mid-write, holding no lock, as those writers held
// none. Let go on, it writes `rest`, flushes and puts the file at `target`
// without replacing anything (a rename that never replaces), ending with 0;
// with 1 where a step failed (its file was taken away meanwhile).
class EarlierWriter {
public:
    EarlierWriter(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                  std::string_view first, std::string_view rest, const std::filesystem::path& target);
    ~EarlierWriter();  // killed where it is, if it is still there
    EarlierWriter(const EarlierWriter&) = delete;
    EarlierWriter& operator=(const EarlierWriter&) = delete;

    // Whether it stopped mid-write, its file made, within the deadline.
    bool stopped(std::chrono::milliseconds deadline = std::chrono::minutes(2)) const;
    pid_t pid() const { return pid_; }
    const std::filesystem::path& temporary() const { return temporary_; }
    // Lets it go on to its end: its exit status.
    std::optional<int> go_on(std::chrono::milliseconds deadline = std::chrono::minutes(2));
    // Kills it where it stopped, as a crash would: its file stays.
    void kill();

private:
    pid_t pid_ = -1;
    std::filesystem::path temporary_;
};

// How a test breaks a program's standard output, to see that output it
// could not write ends in failure: a device that is always full
// (`>/dev/full`), or a closed descriptor (`>&-`).
enum class BrokenOutput { Full, Closed };
struct BrokenOutputRun {
    int exit_status = -1;  // the shell's form; -1 when it could not be run or waited for
    std::string err;       // what it wrote on standard error
};
// Runs `argv` (argv[0] absolute) to its end with standard output broken so
// and standard input from the null device, in `environment`.
BrokenOutputRun run_with_broken_output(const std::vector<std::string>& argv, BrokenOutput how,
                                       std::vector<std::string> environment,
                                       std::chrono::milliseconds deadline = std::chrono::minutes(5));

// The command line that runs `argv` (argv[0] absolute) with `folder`, which
// must exist, a full disk: a tmpfs of one page mounted there and filled, in
// a mount namespace of this user's own, so that any user can make one. None
// where this user may not make such a namespace.
std::optional<std::vector<std::string>> on_a_full_disk(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& argv);

// Runs `body` as run_forked does, but where the system shows no /proc, as
// without_proc runs a program. Nullopt where no such namespace can be made.
std::optional<int> run_forked_without_proc(const std::function<int()>& body, std::chrono::milliseconds deadline);

// The command line that runs `argv` (argv[0] absolute) where the system
// shows no /proc, as a chroot-like tree or a container without it does: an
// empty tmpfs mounted over /proc in a mount namespace of its own (where the
// test is no root, in a user namespace of its own too, its user mapped to
// root there, as mount(8) asks; as root, none, so that root's access to
// other users' files is what it is outside). With no `argv`, the part that comes before a
// program's own command line. None where this user may not make one, and in
// a sanitizer build (see why_not_without_proc).
std::optional<std::vector<std::string>> without_proc(const std::vector<std::string>& argv);

// Why without_proc gave no command line, for the test that skips.
std::string why_not_without_proc();

// Runs a program to its end: no shell, the test's own environment unless
// another is given (which takes on the test's slow disk, passing_on_preloads), a deadline and bounded output. A result with exit code -1
// when it could not be started.
platform::process::RunResult run_program(const std::filesystem::path& program, std::vector<std::string> args,
                                         std::string input = {},
                                         std::optional<std::vector<std::string>> environment = std::nullopt,
                                         std::chrono::milliseconds timeout = std::chrono::minutes(5));

}  // namespace test_support
