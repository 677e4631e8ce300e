// Waiting for what a running child writes: the line is found once it is
// there, however late the child writes it, and a line that never comes ends
// the wait at its deadline instead of holding the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ChildOutput, AWaitForALineEndsWhenTheLineComesOrAtItsDeadline) {
    struct Case {
        const char* name;
        // What the child runs (empty: no child, so no file); its output goes to the file.
        std::string script;
        const char* text;
        std::chrono::milliseconds deadline;
        bool comes;
    } cases[] = {
        {"written before the wait", "echo 'VANDR_READY: at once'", "VANDR_READY: ", 2min, true},
        {"written a while after the child started, on its own schedule",
         "echo first; sleep 1; echo 'VANDR_READY: later'", "VANDR_READY: ", 2min, true},
        {"on standard error, part of a line", "echo 'VANDR_READY: on stderr' >&2", "READY: on std", 2min, true},
        {"another line only, and the child ended", "echo 'VANDR_OTHER: not it'", "VANDR_READY: ", 300ms, false},
        {"nothing written while the child goes on", "sleep 600", "VANDR_READY: ", 300ms, false},
        {"no file at all", "", "VANDR_READY: ", 300ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir("child output");
        const fs::path file = dir.path() / "child output.log";
        pid_t pid = -1;
        if (!c.script.empty()) {
            pid = test_support::spawn({"/bin/sh", "-c", c.script}, {.stdout_file = file, .stderr_file = file});
            ASSERT_GT(pid, 0);
        }
        EXPECT_EQ(test_support::wait_for_output(file, c.text, c.deadline), c.comes) << test_support::output_of(file);
        test_support::stop(pid, SIGKILL);
    }
}

// A program a test starts with an environment of its own still meets the
// slow disk the test runs on, or a slow-disk run proves nothing of the
// service behind it; the test's own instruments stay the test's.
TEST(ChildEnvironment, AChildsOwnEnvironmentTakesOnTheTestsSlowDiskAndNothingElseOfIt) {
    struct Case {
        const char* name;
        std::vector<std::string> child, test, want;
    } cases[] = {
        {"nothing slows the test", {"PATH=/usr/bin:/bin", "HOME=/h"}, {"PATH=/x", "HOME=/t"},
         {"PATH=/usr/bin:/bin", "HOME=/h"}},
        {"the slow disk passed on", {"HOME=/h"}, {"LD_PRELOAD=/lib/slow_fsync.so", "SLOW_FSYNC_MS=100", "PATH=/x"},
         {"HOME=/h", "SLOW_FSYNC_MS=100", "LD_PRELOAD=/lib/slow_fsync.so"}},
        {"after the child's own libraries, once",
         {"LD_PRELOAD=/lib/faketime.so:/lib/slow.so", "HOME=/h"}, {"LD_PRELOAD=/lib/slow.so /lib/other.so"},
         {"HOME=/h", "LD_PRELOAD=/lib/faketime.so:/lib/slow.so:/lib/other.so"}},
        {"the child's own setting kept", {"SLOW_FSYNC_MS=0"}, {"SLOW_FSYNC_MS=100", "SLOW_FSYNC_LOG=/t/log"},
         {"SLOW_FSYNC_MS=0", "SLOW_FSYNC_LOG=/t/log"}},
        {"the test's instruments and libraries of its own folder stay",
         {"HOME=/h"}, {"LD_PRELOAD=$ORIGIN/../lib/x.so:/b/libvandr_fault_inject.so /lib/slow.so"},
         {"HOME=/h", "LD_PRELOAD=/lib/slow.so"}},
        {"only instruments", {"HOME=/h"}, {"LD_PRELOAD=/b/libvandr_memory_limit.so"}, {"HOME=/h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test_support::passing_on_preloads(c.child, c.test), c.want);
    }

    // Through the programs a test starts, unless the child opts out.
    test_support::ScopedEnv slow("SLOW_FSYNC_MS", "7");
    test_support::TempDir dir("child environment");
    const std::vector<std::string> argv = {"/bin/sh", "-c", "echo \"[$SLOW_FSYNC_MS]\""};
    for (bool pass_on : {true, false}) {
        SCOPED_TRACE(pass_on ? "passed on" : "opted out");
        const fs::path file = dir.path() / (pass_on ? "passed.log" : "kept.log");
        pid_t pid = test_support::spawn(argv, {.environment = {"PATH=/usr/bin:/bin"}, .pass_on_preloads = pass_on,
                                               .stdout_file = file});
        ASSERT_EQ(test_support::wait_exit(pid, 2min), 0);
        EXPECT_EQ(test_support::output_of(file), pass_on ? "[7]\n" : "[]\n");
    }
    EXPECT_EQ(test_support::run_program(argv[0], {argv[1], argv[2]}, {}, std::vector<std::string>{"PATH=/bin"}).out,
              "[7]\n");
}

}  // namespace
