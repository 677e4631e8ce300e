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

}  // namespace
