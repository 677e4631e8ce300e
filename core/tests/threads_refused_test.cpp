// What the library does where it would start a thread and the system has
// none to give: each either goes on without it or fails with a value,
// and the process never ends for it. Each case runs in a forked copy of the
// test that can start no thread at all.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "control_plane_program.hpp"
#include "headless/domain/config.hpp"
#include "headless/service/server.hpp"
#include "headless/storage/store.hpp"
#include "platform/process/runner.hpp"
#include "store_test_support.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A state root with one run recorded (and so one report), made by the real
// service, stopped again.
fs::path recorded_root(const fs::path& dir) {
    const fs::path root = dir / "root";
    test_support::ControlPlaneProgram service({.state_root = root, .inherit_environment = true,
                                               .log = dir / "service.log"});
    if (!service.start()) return {};
    auto run = test_support::run_program(VANDRCTL_PATH, {"--socket", service.socket().string(), "--timeout-seconds",
                                                         "120", "work", "run", "CREATE_AUDIT_ARTIFACT", "One run",
                                                         "key-1"});
    if (run.exit_code != 0 || service.stop() != 0) return {};
    return root;
}

}  // namespace

#ifdef VANDR_CONTROL_PLANE_PROGRAM
TEST(ThreadsRefused, EachGoesOnWithoutThreadsOrFailsWithAValue) {
    test_support::TempDir dir;
    const fs::path root = recorded_root(dir.path());
    ASSERT_FALSE(root.empty()) << store_test::slurp(dir.path() / "service.log");
    ASSERT_TRUE(fs::exists(root / "reports" / "index.json"));

    struct Case {
        const char* name;
        std::function<int()> body;  // 0 when it did as it should
    };
    const Case cases[] = {
        {"a ledger replay reads its lines on the caller's thread",
         [&] {
             auto replayed = headless::storage::replay_ledger(root / "ledger" / "events.jsonl");
             return replayed && replayed->projection_cursor > 0 ? 0 : 1;
         }},
        {"a store opening renders its reports on the caller's thread",
         [&] {
             // Gone, so that the opening renders them all again.
             fs::remove_all(root / "reports");
             auto store = headless::storage::CanonicalStore::open(root, "threads-refused");
             return store && fs::exists(root / "reports" / "index.json") ? 0 : 1;
         }},
        {"a program started detached is stopped and reported when nothing could wait for it",
         [&] {
             auto started = platform::process::start_detached("/bin/sleep", {"60"}, {});
             if (started || started.error().find("no thread to wait for it") == std::string::npos) return 1;
             // Reaped: no child is left.
             return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 1;
         }},
        {"a service start fails with why and leaves no socket",
         [&] {
             auto config = headless::domain::ControlPlaneConfig::isolated(dir.path() / "service-root");
             auto service = headless::service::ControlPlaneService::start(config);
             if (service) return 1;
             return service.error().detail.starts_with("could not start the service's threads (0 of ") &&
                            !fs::exists(config.socket_path)
                        ? 0
                        : 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = test_support::run_forked(
            [&] {
                if (!test_support::refuse_new_threads()) return 2;
                try {
                    return c.body();
                } catch (...) {
                    return 3;
                }
            },
            2min);
        ASSERT_TRUE(status.has_value()) << "did not end";
        EXPECT_NE(*status, 2) << "threads could not be refused here";
        EXPECT_NE(*status, 3) << "it let an exception out";
        EXPECT_EQ(*status, 0);
    }
}
#endif
