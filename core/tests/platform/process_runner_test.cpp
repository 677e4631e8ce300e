#include "platform/process/runner.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace pp = platform::process;

namespace {

pp::RunRequest sh(std::string script) {
    pp::RunRequest r;
    r.program = "/bin/sh";
    r.args = {"-c", std::move(script)};
    r.environment = pp::fixed_environment();
    r.timeout = std::chrono::milliseconds(5000);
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
    ::setenv("VANDR_RUNNER_LEAK", "1", 1);
    auto r = sh("echo \"[$VANDR_RUNNER_LEAK]\"");
    r.environment = {};
    auto res = pp::run(r);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->out, "[]\n");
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

TEST(ProcessRunner, OutputPastTheLimitStopsTheChild) {
    auto r = sh("yes");
    r.max_stdout = 4096;
    auto res = pp::run(r);
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->output_exceeded);
    EXPECT_EQ(res->out.size(), 4096u);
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

}  // namespace
