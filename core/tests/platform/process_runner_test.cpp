#include "platform/process/runner.hpp"
#include "child_process.hpp"
#include "temp_dir.hpp"
#include "scoped_env.hpp"
#include "waiting.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

namespace pp = platform::process;
namespace fs = std::filesystem;

namespace {

// A run of `sh -c script` (or a long-lived one), in the fixed environment.
template <class Request = pp::RunRequest>
Request sh(std::string script) {
    Request r;
    r.program = "/bin/sh";
    r.args = {"-c", std::move(script)};
    r.environment = pp::fixed_environment();
    if constexpr (requires { r.timeout; }) r.timeout = std::chrono::milliseconds(5000);
    return r;
}

TEST(ProcessRunner, CapturesOutputExitCodeAndInput) {
    auto r = sh("cat; echo err >&2; exit 3");
    r.input = std::string(200000, 'x');  // more than a pipe holds
    auto res = pp::run(r);
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->exit_code, 3);
    EXPECT_EQ(res->out.size(), 200000u);
    EXPECT_EQ(res->err, "err\n");
    EXPECT_FALSE(res->succeeded());
}

TEST(ProcessRunner, EnvironmentIsOnlyWhatIsGiven) {
    test_support::ScopedEnv leak("VANDR_RUNNER_LEAK", "1");
    auto r = sh("echo \"[$VANDR_RUNNER_LEAK]\"");
    r.environment = {};
    auto res = pp::run(r);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->out, "[]\n");
}

// The inherited environment is this process's own, as it stands; discarded
// standard error is neither kept nor counted against its limit.
TEST(ProcessRunner, InheritedEnvironmentAndDiscardedStandardError) {
    test_support::ScopedEnv own("VANDR_RUNNER_OWN", "as set");
    auto r = sh("echo \"[$VANDR_RUNNER_OWN]\"; head -c 100000 /dev/zero >&2");
    r.environment = pp::inherited_environment();
    r.max_stderr = 10;
    r.discard_stderr = true;
    auto res = pp::run(r);
    ASSERT_TRUE(res) << res.error();
    EXPECT_TRUE(res->succeeded());
    EXPECT_EQ(res->out, "[as set]\n");
    EXPECT_EQ(res->err, "");
}

TEST(ProcessRunner, TimeOutKillsTheWholeGroup) {
    // The grandchild keeps stdout open; the deadline still ends the run.
    auto r = sh("sleep 30 & sleep 30");
    r.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto res = pp::run(r);
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->timed_out);
    EXPECT_EQ(res->signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// With shared output the child writes on the caller's own descriptors 1 and
// 2 (here a file standing in for them); the deadline still holds.
TEST(ProcessRunner, SharedOutputGoesToTheCallersStreams) {
    test_support::TempDir dir("runner-shared");
    const fs::path file = dir.path() / "streams";
    auto r = sh("echo to-out; echo to-err >&2; exit 4");
    r.share_output = true;
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    const int sink = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(sink, 0);
    ::dup2(sink, 1);
    ::dup2(sink, 2);
    auto res = pp::run(r);
    auto slow = sh("sleep 30");
    slow.share_output = true;
    slow.timeout = std::chrono::milliseconds(300);
    auto timed = pp::run(slow);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(sink);
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->exit_code, 4);
    EXPECT_TRUE(res->out.empty() && res->err.empty());
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "to-out\nto-err\n");
    ASSERT_TRUE(timed);
    EXPECT_TRUE(timed->timed_out);
}

TEST(ProcessRunner, OutputPastTheLimitStopsTheChild) {
    auto r = sh("yes");
    r.max_stdout = 4096;
    auto res = pp::run(r);
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->output_exceeded);
    EXPECT_EQ(res->out.size(), 4096u);
}

// Output sent to files is bounded by their size: a child that writes past
// the limit into either file is ended long before its deadline.
TEST(ProcessRunner, OutputToFilesIsBoundedByTheirSize) {
    test_support::TempDir dir("vandr-runner-files");
    for (const bool to_stderr : {false, true}) {
        const auto out_path = dir.path() / "out", err_path = dir.path() / "err";
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        ASSERT_GE(err, 0);
        auto r = sh(to_stderr ? "echo fine; yes >&2" : "yes; echo never >&2");
        r.timeout = std::chrono::seconds(60);
        r.max_stdout = r.max_stderr = 4096;
        r.stdout_file = out;
        r.stderr_file = err;
        auto res = pp::run(r);
        ::close(out);
        ::close(err);
        ASSERT_TRUE(res) << res.error();
        EXPECT_TRUE(res->output_exceeded) << to_stderr;
        EXPECT_FALSE(res->timed_out) << to_stderr;
        EXPECT_TRUE(res->out.empty() && res->err.empty()) << to_stderr;
        EXPECT_GT(fs::file_size(to_stderr ? err_path : out_path), 4096u) << to_stderr;
    }
}

TEST(ProcessRunner, RefusesRelativeProgramsAndReportsSpawnFailure) {
    pp::RunRequest r;
    r.program = "sh";
    EXPECT_FALSE(pp::run(r));
    r.program = "/nonexistent/program";
    EXPECT_FALSE(pp::run(r));
    EXPECT_TRUE(pp::find_program("sh").has_value());
    EXPECT_FALSE(pp::find_program("../sh").has_value());
}

TEST(ProcessRunner, NoTextWithANulReachesAChild) {
    // The child would see "https://a.example" and the caller would report the whole.
    const std::string cut = std::string("https://a.example") + '\0' + ".elsewhere";
    auto in_argument = sh("exit 0"), in_environment = sh("exit 0"), in_program = sh("exit 0");
    in_argument.args.push_back(cut);
    in_environment.environment.push_back("URL=" + cut);
    in_program.program = "/bin/sh" + std::string(1, '\0') + "x";
    for (const auto& r : {in_argument, in_environment, in_program}) {
        auto res = pp::run(r);
        ASSERT_FALSE(res);
        EXPECT_NE(res.error().find("Invalid argument"), std::string::npos) << res.error();
    }
    EXPECT_FALSE(pp::start_detached("/bin/sh", {"-c", cut}, {}));
}

}  // namespace

TEST(ProcessRunner, SearchPathLooksOnlyInAbsoluteDirectories) {
    test_support::TempDir tmp("runner-path");
    const fs::path& dir = tmp.path();
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "plain");
    std::ofstream(dir / "bin/tool") << "#!/bin/sh\n";
    fs::permissions(dir / "bin/tool", fs::perms::owner_all);
    std::ofstream(dir / "plain/tool") << "not executable\n";
    const std::string bin = (dir / "bin").string(), plain = (dir / "plain").string();
    EXPECT_EQ(pp::find_program_on("tool", plain + ":" + bin), dir / "bin/tool");
    EXPECT_EQ(pp::find_program_on("tool", "::" + bin + ":"), dir / "bin/tool");
    EXPECT_FALSE(pp::find_program_on("tool", plain));
    EXPECT_FALSE(pp::find_program_on("tool", ""));
    EXPECT_FALSE(pp::find_program_on("bin/tool", dir.string()));
    // A relative entry names the current directory's folder: never searched.
    const auto cwd = fs::current_path();
    fs::current_path(dir);
    EXPECT_FALSE(pp::find_program_on("tool", "bin:."));
    fs::current_path(cwd);
}

TEST(ProcessRunner, DetachedProgramsStartWithoutBeingWaitedFor) {
    test_support::TempDir tmp("runner-detached");
    const fs::path mark = tmp / "mark";
    const auto sh = pp::find_program("sh");
    ASSERT_TRUE(sh);
    // The program finishes only once this test lets it, after the start
    // returned: a start that waited for it would never return.
    const fs::path go = tmp / "go";
    ASSERT_TRUE(pp::start_detached(*sh, {"-c", "while [ ! -e \"$GO\" ]; do sleep 0.05; done; echo \"$MARK_TEXT\" > \"$MARK\""},
                                        {"MARK=" + mark.string(), "MARK_TEXT=done", "GO=" + go.string()}));
    std::ofstream(go) << "go";
    EXPECT_TRUE(test_support::eventually([&] { return fs::exists(mark) && fs::file_size(mark) > 0; }));
    std::ifstream in(mark);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "done");

    auto missing = pp::start_detached("/nonexistent/program", {}, {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("/nonexistent/program"), std::string::npos);
    EXPECT_FALSE(pp::start_detached("relative/program", {}, {}));
}

// Reads the process id a script left in `file` once it is there.
static pid_t pid_in(const fs::path& file) {
    pid_t pid = 0;
    EXPECT_TRUE(test_support::eventually([&] {
        std::ifstream in(file);
        return static_cast<bool>(in >> pid) && pid > 0;
    }));
    return pid;
}

TEST(ProcessRunner, AnOpenerIsAwaitedAloneAndWhatItStartsOutlivesIt) {
    test_support::TempDir tmp("runner-opener");
    const auto sh = pp::find_program("sh");
    ASSERT_TRUE(sh);
    struct Case {
        const char* script;  // $VIEWER names where the background viewer's id goes
        std::chrono::milliseconds timeout;
        int exit_code;
        bool timed_out;
    };
    const Case cases[] = {
        // The viewer holds the opener's streams: the opener's exit alone ends the wait.
        {"sleep 300 & echo $! > \"$VIEWER\"; exit 0", std::chrono::seconds(60), 0, false},
        {"sleep 300 & echo $! > \"$VIEWER\"; exit 3", std::chrono::seconds(60), 3, false},
        // An opener still running at the time-out is ended, the viewer it started is not.
        {"sleep 300 & echo $! > \"$VIEWER\"; sleep 300", std::chrono::milliseconds(500), -1, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path viewer_file = tmp / ("viewer-" + std::to_string(n++));
        auto res = pp::run_opener(*sh, {"-c", c.script}, {"VIEWER=" + viewer_file.string()}, c.timeout);
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(res->exit_code, c.exit_code) << c.script;
        EXPECT_EQ(res->timed_out, c.timed_out) << c.script;
        const pid_t viewer = pid_in(viewer_file);
        ASSERT_GT(viewer, 0);
        EXPECT_EQ(::kill(viewer, 0), 0) << "the viewer of " << c.script << " was ended";
        // The opener had a session of its own, which the viewer still holds.
        EXPECT_NE(::getsid(viewer), ::getsid(0)) << c.script;
        ::kill(viewer, SIGKILL);
    }
    auto missing = pp::run_opener("/nonexistent/opener", {}, {}, std::chrono::seconds(5));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("/nonexistent/opener"), std::string::npos);
}

// A child that ends without reading its input: the caller's writes fail,
// they never raise SIGPIPE, which would end the caller (a desktop window, a
// command-line program) outright.
TEST(ProcessRunner, AChildThatLeavesItsInputUnreadEndsItsRunNotTheCaller) {
    auto status = test_support::run_forked(
        [] {
            auto r = sh("exit 0");
            r.input = std::string(std::size_t(4) << 20, 'x');  // far more than a pipe holds
            auto res = pp::run(r);
            return res && res->exit_code == 0 ? 0 : 1;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(status, 0) << "128 + 13 is SIGPIPE";
}

namespace {

pp::LongLivedChild::Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

bool gone(pid_t pid) {
    return test_support::eventually([&] { return ::kill(pid, 0) != 0; });
}

}  // namespace

// One child answers request after request: lines, exact byte counts, and an
// exchange larger than a pipe holds, which it answers while still reading
// (within the read-ahead; past it the child would wait, see below).
TEST(LongLivedChild, AnswersOneRequestAfterAnother) {
    auto request = sh<pp::LongLivedRequest>("exec cat");
    request.max_read_ahead = std::size_t(4) << 20;  // the whole echo, read while it is still being fed
    auto child = pp::LongLivedChild::start(request);
    ASSERT_TRUE(child) << child.error();
    const auto deadline = in(std::chrono::seconds(60));
    ASSERT_TRUE(child->write("one\ntwo\n", deadline));
    EXPECT_EQ(child->read_line(16, deadline), "one");
    EXPECT_EQ(child->read_line(16, deadline), "two");
    const std::string big(std::size_t(3) << 20, 'b');
    ASSERT_TRUE(child->write(big + "\n", deadline));
    auto back = child->read_exact(big.size(), deadline);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, big);
    EXPECT_EQ(child->read_line(0, deadline), "");
    EXPECT_TRUE(child->running());
}

// Every way a conversation ends early, each with the child's whole group
// gone once the object is dropped. $$ is the child; it writes it first.
TEST(LongLivedChild, EndsOnDeadlinesBoundsAndAChildThatStops) {
    using Failure = pp::LongLivedChild::Failure;
    struct Case {
        const char* name;
        const char* script;
        // What the test asks after reading the child's pid.
        std::function<std::expected<void, Failure>(pp::LongLivedChild&)> ask;
        Failure failure;
        std::size_t max_stderr = std::size_t(1) << 20;
    };
    auto line = [](std::size_t max, std::chrono::milliseconds wait) {
        return [=](pp::LongLivedChild& c) -> std::expected<void, Failure> {
            auto l = c.read_line(max, in(wait));
            if (!l) return std::unexpected(l.error());
            return {};
        };
    };
    const Case cases[] = {
        {"no answer", "echo $$; sleep 300 & wait", line(64, std::chrono::milliseconds(300)), Failure::TimedOut},
        {"output closed", "echo $$; exec >&-; sleep 300 & wait", line(64, std::chrono::seconds(60)), Failure::Ended},
        {"line too long", "echo $$; printf '%0200d\\n' 0; sleep 300 & wait", line(64, std::chrono::seconds(60)),
         Failure::OutputExceeded},
        // Told to begin only once its pid was read: its output and its error
        // come through two pipes, and an error past its bound ends the
        // conversation whatever output waits unread beside it.
        {"error past its bound", "echo $$; read go; yes >&2",
         [](pp::LongLivedChild& c) -> std::expected<void, Failure> {
             if (auto w = c.write("go\n", in(std::chrono::seconds(60))); !w) return w;
             auto l = c.read_line(64, in(std::chrono::seconds(60)));
             if (!l) return std::unexpected(l.error());
             return {};
         },
         Failure::OutputExceeded, 4096},
        {"input closed",
         "echo $$; exec <&-; sleep 300 & wait",
         [](pp::LongLivedChild& c) { return c.write(std::string(std::size_t(4) << 20, 'x'), in(std::chrono::seconds(60))); },
         Failure::Ended},
        {"input never read",
         "echo $$; sleep 300 & wait",
         [](pp::LongLivedChild& c) { return c.write(std::string(std::size_t(4) << 20, 'x'), in(std::chrono::milliseconds(300))); },
         Failure::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = sh<pp::LongLivedRequest>(c.script);
        request.max_stderr = c.max_stderr;
        pid_t pid = 0;
        {
            auto child = pp::LongLivedChild::start(request);
            ASSERT_TRUE(child) << child.error();
            auto first = child->read_line(32, in(std::chrono::seconds(60)));
            ASSERT_TRUE(first);
            pid = std::stoi(*first);
            auto asked = c.ask(*child);
            ASSERT_FALSE(asked);
            EXPECT_EQ(asked.error(), c.failure);
            EXPECT_FALSE(child->running());
            EXPECT_LE(child->err().size(), c.max_stderr);
            EXPECT_FALSE(child->read_line(64, in(std::chrono::seconds(60))));
        }
        EXPECT_TRUE(gone(pid)) << "the child outlived its conversation";
    }
}

// A child still talking when it is dropped goes with its whole group, helpers included.
TEST(LongLivedChild, DroppingItEndsTheWholeGroup) {
    test_support::TempDir tmp("runner-long-lived");
    auto request = sh<pp::LongLivedRequest>("sleep 300 & echo $! > \"$HELPER\"; echo $$; exec cat");
    request.environment.push_back("HELPER=" + (tmp / "helper").string());
    pid_t pid = 0;
    {
        auto child = pp::LongLivedChild::start(request);
        ASSERT_TRUE(child) << child.error();
        auto first = child->read_line(32, in(std::chrono::seconds(60)));
        ASSERT_TRUE(first);
        pid = std::stoi(*first);
        ASSERT_TRUE(child->write("still here\n", in(std::chrono::seconds(60))));
        EXPECT_EQ(child->read_line(64, in(std::chrono::seconds(60))), "still here");
    }
    const pid_t helper = pid_in(tmp / "helper");
    EXPECT_TRUE(gone(pid));
    EXPECT_TRUE(gone(helper)) << "the helper outlived the child";
    pp::LongLivedRequest absent;
    absent.program = "/nonexistent/program";
    auto missing = pp::LongLivedChild::start(absent);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("/nonexistent/program"), std::string::npos);
}
