// The one way the system starts another program: no shell, an explicit
// environment, its own process group, a deadline and bounded output.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace platform::process {

struct RunRequest {
    // Absolute path of the program (see find_program); never looked up through PATH here.
    std::filesystem::path program;
    // argv[1..]; argv[0] is the program's file name.
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_directory;
    // The child's whole environment, "NAME=value" each; empty means a cleared environment.
    std::vector<std::string> environment;
    // Written to the child's standard input, which is then closed.
    std::string input;
    // Measured from the start; on expiry the whole process group is killed.
    std::chrono::milliseconds timeout{30'000};
    // Output past a limit is not kept: the group is killed and the result says so.
    std::size_t max_stdout = std::size_t(16) << 20;
    std::size_t max_stderr = std::size_t(1) << 20;
    // The child writes straight to the caller's own standard output and error
    // (a build whose diagnostics are the user's to read); nothing is captured.
    bool share_output = false;
    // The child's standard error goes to /dev/null: nothing of it is kept,
    // and no amount of it counts against a limit.
    bool discard_stderr = false;
    // Open files the child's standard output and error are written to
    // instead of pipes, nothing of them captured here; each file's size is
    // watched while the child runs, and once one passes its limit above the
    // group is killed and the result says so.
    int stdout_file = -1;
    int stderr_file = -1;
};

struct RunResult {
    int exit_code = -1;  // -1 when the child did not exit normally
    int signal = 0;      // the terminating signal, 0 when it exited
    bool timed_out = false;
    bool output_exceeded = false;
    std::string out;
    std::string err;

    bool succeeded() const { return exit_code == 0 && !timed_out && !output_exceeded; }
};

// Runs the request to completion. An error value only when the child could
// not be started (or its pipes not made, or a text of the program, its
// arguments or environment holds a NUL); everything the child did is in RunResult.
// Should this process die first, the kernel kills the child.
std::expected<RunResult, std::string> run(const RunRequest& request);

// The first executable file named `name` in the fixed system directories
// (/usr/local/bin, /usr/bin, /bin), not in the caller's PATH: for a program
// that stands in for a facility of the system itself (polkit's pkcheck).
std::optional<std::filesystem::path> find_program(std::string_view name);

// The first executable file named `name` in the absolute directories of a
// ':'-separated search path (the user's PATH, for programs that hand things to
// the desktop); empty and relative entries are never searched.
std::optional<std::filesystem::path> find_program_on(std::string_view name, std::string_view search_path);

// Starts a program that hands something to the person's desktop (a document
// or URL opener) and waits for that program alone: it runs in a session of
// its own with its standard streams on /dev/null, so what it starts in the
// background outlives it untouched (nothing of its session is killed, no
// pipe of ours is held open by it). When `timeout` passes first, the opener
// alone is ended (never what it started) and the result says `timed_out`.
// Should this process die first, the kernel ends the opener.
// An error only when it could not be started.
std::expected<RunResult, std::string> run_opener(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 const std::vector<std::string>& environment,
                                                 std::chrono::milliseconds timeout);

// Starts a program that outlives the call and is never waited for: no shell,
// the given environment, standard streams on /dev/null, a session of its own.
// An error when it could not be started, or when no helper thread could be
// started to reap it (it is then stopped); the helper thread reaps it and then
// calls `ended`, if given.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::string>& environment,
                                                std::function<void()> ended = {});

// "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8": a
// fixed environment for tools whose output is parsed.
std::vector<std::string> fixed_environment();

// The first executable file named `name` in the absolute directories of the
// PATH an environment (as for RunRequest::environment) holds: the program
// the person's own shell would start, a relative entry never searched.
std::optional<std::filesystem::path> find_program_in(std::string_view name, const std::vector<std::string>& environment);

// The same in this process's own PATH: every program the system starts as
// the person's own (git, curl, openssl, xdg-open, a runtime's probe) is
// found here, never in a folder of a relative entry.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

// This process's own environment, "NAME=value" each, as it stands: for a
// child that runs as the person's own tool would (their PATH, virtualenv,
// proxy and locale settings).
std::vector<std::string> inherited_environment();

struct LongLivedRequest {
    // As in RunRequest.
    std::filesystem::path program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_directory;
    std::vector<std::string> environment;
    // Standard error kept; past it the child is killed.
    std::size_t max_stderr = std::size_t(1) << 20;
    // Output read ahead while the caller writes, so a child that answers
    // before it has read everything is not held up; past it, it waits.
    std::size_t max_read_ahead = std::size_t(1) << 20;
};

// A child that answers one request after another on its standard input and
// output for as long as the caller keeps it (`git cat-file --batch`). It is
// started as run() starts one: no shell, the given environment, a process
// group of its own, killed by the kernel should this process die first. Each
// exchange has its own deadline. A deadline passed or a bound exceeded kills
// the whole group and ends the conversation, as does dropping the object;
// a child that closed its output has ended it. Single-threaded use.
class LongLivedChild {
public:
    enum class Failure {
        TimedOut,        // the deadline came first
        Ended,           // the child closed its output, or its input before all was written
        OutputExceeded,  // a line longer than asked for, or standard error past its bound
    };
    using Deadline = std::chrono::steady_clock::time_point;

    // An error only when the child could not be started (as run()).
    static std::expected<LongLivedChild, std::string> start(const LongLivedRequest& request);

    LongLivedChild(LongLivedChild&& other) noexcept;
    LongLivedChild& operator=(LongLivedChild&& other) noexcept;
    LongLivedChild(const LongLivedChild&) = delete;
    LongLivedChild& operator=(const LongLivedChild&) = delete;
    ~LongLivedChild();

    // All of `bytes` onto the child's input.
    std::expected<void, Failure> write(std::string_view bytes, Deadline deadline);
    // The next line of its output, without the line feed, when at most
    // `max_bytes` come before it.
    std::expected<std::string, Failure> read_line(std::size_t max_bytes, Deadline deadline);
    // The next `bytes` bytes of its output.
    std::expected<std::string, Failure> read_exact(std::size_t bytes, Deadline deadline);
    // What it wrote on standard error so far.
    const std::string& err() const { return err_; }
    // False once a failure has ended the conversation.
    bool running() const { return pid_ > 0 && !ended_; }

private:
    LongLivedChild() = default;
    std::unexpected<Failure> end(Failure failure);
    // Waits until output or error moved, or (when `writing`) the input has
    // room, reading whatever output and error the child wrote meanwhile.
    std::expected<void, Failure> wait(bool writing, Deadline deadline);
    void reap();

    pid_t pid_ = -1;
    bool ended_ = false;
    UniqueFd in_, out_, err_fd_;
    std::string out_buffer_;
    std::size_t out_start_ = 0;
    std::string err_;
    std::size_t max_stderr_ = 0, max_read_ahead_ = 0;
};

}  // namespace platform::process
