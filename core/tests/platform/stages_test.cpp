#include "platform/contract/stages.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/unique_fd.hpp"
#include "temp_dir.hpp"

namespace pc = platform::contract;
namespace fs = std::filesystem;

namespace {

// A stage the size of a real one: many files (more than one read of the
// folder returns) and a folder inside.
void fill(const fs::path& stage) {
    fs::create_directories(stage / "candidate/deeper");
    for (int i = 0; i < 400; ++i) std::ofstream(stage / ("file-with-a-long-name-" + std::to_string(i))) << i;
    std::ofstream(stage / "candidate/deeper/lib.rlib") << "bytes";
}

TEST(Stages, AStageGoesWithItsScopeUnlessKept) {
    test_support::TempDir dir;
    {
        pc::Stage stage(dir / ".out.partial-1");
        fill(stage.path());
    }
    EXPECT_FALSE(fs::exists(dir / ".out.partial-1"));
    {
        pc::Stage stage(dir / ".kept.partial-1");
        fill(stage.path());
        stage.keep();
    }
    EXPECT_TRUE(fs::exists(dir / ".kept.partial-1/candidate/deeper/lib.rlib"));
    // A temporary file is a stage too.
    {
        pc::Stage stage(dir / ".name.tmp-1-0");
        std::ofstream(stage.path()) << "half";
    }
    EXPECT_TRUE(fs::is_directory(dir / ".kept.partial-1"));
    EXPECT_FALSE(fs::exists(dir / ".name.tmp-1-0"));
}

// While an exception unwinds the stack, the stage stays registered (its
// removal may need the memory held above it) until the last handler removes
// every pending stage, without a Stage left to ask.
TEST(Stages, UnwindingLeavesTheStageToTheLastHandler) {
    test_support::TempDir dir;
    try {
        pc::Stage stage(dir / ".out.partial-2");
        fill(stage.path());
        throw std::runtime_error("out of something");
    } catch (const std::runtime_error&) {
        EXPECT_TRUE(fs::exists(dir / ".out.partial-2"));
    }
    pc::remove_pending_stages();
    EXPECT_FALSE(fs::exists(dir / ".out.partial-2"));
    // Registered before it was made: a stage that was never made is no failure.
    { pc::Stage never(dir / ".never.partial-2"); }
    pc::remove_pending_stages();
}

TEST(Stages, WriterInName) {
    struct Case {
        std::string name, prefix;
        char separator;
        std::optional<pid_t> writer;
    };
    const std::vector<Case> cases = {
        {".out.partial-123", ".out.partial-", '\0', 123},
        {".out.partial-123x", ".out.partial-", '\0', std::nullopt},
        {".out.partial-", ".out.partial-", '\0', std::nullopt},
        {".out.partial-0", ".out.partial-", '\0', std::nullopt},
        {".out.partial-99999999999", ".out.partial-", '\0', std::nullopt},
        {".vandr-sdk-stage-77-1700000000000000000", ".vandr-sdk-stage-", '-', 77},
        {".vandr-sdk-stage-77", ".vandr-sdk-stage-", '-', std::nullopt},
        {".vandr-sdk-stage-77-", ".vandr-sdk-stage-", '-', std::nullopt},
        {".vandr-sdk-stage--5", ".vandr-sdk-stage-", '-', std::nullopt},
        {".cat.json.tmp-5-0", ".cat.json.tmp-", '-', 5},
        {"out.partial-5", ".out.partial-", '\0', std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::writer_in_name(c.name, c.prefix, c.separator), c.writer) << c.name;
}

// The clearers of every stage, file or folder, judge the thing itself:
// what its writer holds stays, what no writer holds goes, whatever process
// the id in its name names (this one, one that ended) and wherever the
// clearer runs (another process namespace, where this process's id names no
// process or another one).
TEST(Stages, WhatAWriterHoldsStaysAndWhatNoneHoldsGoes) {
    test_support::TempDir dir;
    const std::string gone = std::to_string(test_support::ended_process_id());
    const std::string running = std::to_string(::getpid());
    for (const std::string& name : {".a.partial-" + gone, ".b.partial-" + gone, ".c.partial-" + running})
        fill(dir / name);
    std::ofstream(dir / (".d.partial-" + gone)) << "a file";
    // This process's own, made and held as a writer makes it.
    pc::Stage held(dir / pc::new_stage_name(".e.partial-"));
    ASSERT_TRUE(held.make_folder());
    fill(held.path());
    auto named = [](std::string_view name) -> std::optional<pid_t> {
        if (auto writer = pc::writer_in_name(name, name.substr(0, 11), '-')) return writer;
        return pc::writer_in_name(name, name.substr(0, 11));
    };
    // The caller's own check: here, a folder not named "b".
    auto ours = [](int, std::string_view name) { return name.substr(0, 2) != ".b"; };
    auto clear = [&] { return static_cast<int>(pc::remove_stale_stages(dir.path(), named, ours)); };
    if (auto why = test_support::no_other_pid_namespace()) {
        EXPECT_EQ(clear(), 3);
    } else {
        auto cleared = test_support::run_forked_in_another_pid_namespace(clear, std::chrono::minutes(2));
        ASSERT_TRUE(cleared);
        EXPECT_EQ(*cleared, 3);  // .a and .c, whose writers are gone, and .d (a file)
    }
    EXPECT_FALSE(fs::exists(dir / (".a.partial-" + gone)));
    EXPECT_TRUE(fs::exists(dir / (".b.partial-" + gone)));
    EXPECT_FALSE(fs::exists(dir / (".c.partial-" + running)));
    EXPECT_FALSE(fs::exists(dir / (".d.partial-" + gone)));
    EXPECT_TRUE(fs::exists(held.path() / "candidate/deeper/lib.rlib"));
    held.keep();
    // Let go, it is a leftover like any other.
    EXPECT_EQ(clear(), 1);
    EXPECT_FALSE(fs::exists(held.path()));
    EXPECT_EQ(pc::remove_stale_stages(dir / "missing", named, ours), 0u);
}

// A leftover no writer holds stays while a process of the id its name
// carries lives, file and stage folder alike: an earlier build's writer,
// which held nothing, may be that process. It goes once that process has
// ended, also where the id had come round to a process that never wrote
// it. This process's own id tells nothing, as it holds all it writes.
TEST(Stages, ALeftoverStaysWhileAProcessOfItsWritersIdLives) {
    test_support::TempDir dir;
    pid_t living = test_support::spawn({"/bin/sleep", "600"});
    ASSERT_GT(living, 0);
    struct Case {
        std::string name;
        bool folder;
        bool stays_while_it_lives, stays_after;
    };
    const std::string ended = std::to_string(test_support::ended_process_id());
    const std::string lives = std::to_string(living), own = std::to_string(::getpid());
    const std::vector<Case> cases = {
        {".state.json.tmp-" + lives + "-4", false, true, false},
        {".out.partial-" + lives, true, true, false},
        {".out.partial-" + lives + "-9", true, true, false},
        // The first process, which never ends (another user's, where the
        // test is no root: kill answers EPERM).
        {".state.json.tmp-1-4", false, true, true},
        {".out.partial-1", true, true, true},
        {".state.json.tmp-" + own + "-4", false, false, false},
        {".out.partial-" + own, true, false, false},
        {".state.json.tmp-" + ended + "-4", false, false, false},
        {".out.partial-" + ended, true, false, false},
    };
    for (const auto& c : cases)
        if (c.folder) fill(dir / c.name);
        else std::ofstream(dir / c.name) << "half";
    auto clear = [&] {
        pc::remove_interrupted_replacements(dir.path(), "state.json");
        pc::remove_stale_stages(
            dir.path(), [](std::string_view name) { return pc::marked_stage_writer(name, ".partial-"); },
            [](int, std::string_view) { return true; });
    };
    clear();
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays_while_it_lives) << c.name;
    ASSERT_GE(test_support::stop(living, SIGKILL), 0);
    clear();
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays_after) << c.name;
}

// A living process of the id a leftover's name carries that started after
// the leftover was last written is not its writer, where the system shows
// when it started: that leftover goes, file and stage folder alike, and one
// written since that process started stays. Where the system shows no
// /proc, a living process of the id keeps it, as before.
TEST(Stages, ALivingProcessStartedAfterALeftoverWasWrittenIsNotItsWriter) {
    test_support::TempDir dir;
    pid_t later = test_support::spawn({"/bin/sleep", "600"});
    ASSERT_GT(later, 0);
    const std::string id = std::to_string(later);
    struct Case {
        std::string name;
        bool folder;
        bool an_hour_ago;  // last written an hour ago, before the process started
    };
    const std::vector<Case> cases = {
        {".state.json.tmp-" + id + "-4", false, true},
        {".out.partial-" + id, true, true},
        {".state.json.tmp-" + id + "-5", false, false},
        {".out.partial-" + id + "-9", true, false},
    };
    for (const auto& c : cases) {
        if (c.folder) fill(dir / c.name);
        else std::ofstream(dir / c.name) << "half";
        if (!c.an_hour_ago) continue;
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / c.name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    auto clear = [&] {
        pc::remove_interrupted_replacements(dir.path(), "state.json");
        pc::remove_stale_stages(
            dir.path(), [](std::string_view name) { return pc::marked_stage_writer(name, ".partial-"); },
            [](int, std::string_view) { return true; });
        return 0;
    };
    if (test_support::run_forked_without_proc(clear, std::chrono::minutes(2))) {
        for (const auto& c : cases) EXPECT_TRUE(fs::exists(dir / c.name)) << c.name << " without /proc";
    }
    clear();
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.an_hour_ago) << c.name;
    test_support::stop(later, SIGKILL);
}

// A writer's file that a clearer took away before the writer held it is
// told by its name no longer leading to it: the writer makes another. A
// leftover is taken only while its name leads to what was locked, and never
// a link, a FIFO or what its writer holds.
TEST(Stages, AWriterAndAClearerMeetOnTheFileItself) {
    test_support::TempDir dir;
    platform::UniqueFd at(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.valid());
    platform::UniqueFd made(::openat(at.get(), "made", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(made.valid());
    ASSERT_EQ(::unlinkat(at.get(), "made", 0), 0);  // a clearer's, before the hold
    EXPECT_FALSE(pc::hold_as_writer(at.get(), "made", made.get()));
    platform::UniqueFd mine(::openat(at.get(), "mine", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(pc::hold_as_writer(at.get(), "mine", mine.get()));
    EXPECT_FALSE(pc::take_leftover(at.get(), "mine", false, std::nullopt).valid());

    std::ofstream(dir / "left") << "x";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "left", dir / "link");
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "read-only") << "x";
    fs::permissions(dir / "read-only", fs::perms::owner_read);  // a writer's cut short by a narrow umask
    for (const char* name : {"left", "read-only"}) EXPECT_TRUE(pc::take_leftover(at.get(), name, false, std::nullopt).valid()) << name;
    for (const char* name : {"fifo", "link", "folder", "absent"})
        EXPECT_FALSE(pc::take_leftover(at.get(), name, false, std::nullopt).valid()) << name;
    EXPECT_TRUE(pc::take_leftover(at.get(), "folder", true, std::nullopt).valid());
    mine.reset();
    EXPECT_TRUE(pc::take_leftover(at.get(), "mine", false, std::nullopt).valid());
}

}  // namespace
