#include "platform/contract/stages.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "child_process.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"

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

// A writer has gone when no process of its id runs, or one of another
// program does (the id came round again); this process still runs.
TEST(Stages, WhenAWriterHasGone) {
    EXPECT_TRUE(pc::stage_writer_gone(test_support::ended_process_id()));
    EXPECT_FALSE(pc::stage_writer_gone(::getpid()));
    pid_t other = test_support::spawn({"/bin/sleep", "60"});
    ASSERT_GT(other, 0);
    // Until its exec the child is a copy of this program.
    EXPECT_TRUE(test_support::eventually([&] { return pc::stage_writer_gone(other); }));
    test_support::stop(other);
    EXPECT_FALSE(pc::stage_writer_gone(0));
    EXPECT_FALSE(pc::stage_writer_gone(-4));
}

TEST(Stages, StaleStagesAreThoseOfTheCallersKindOnly) {
    test_support::TempDir dir;
    const std::string gone = std::to_string(test_support::ended_process_id());
    const std::string running = std::to_string(::getpid());
    for (const std::string& name : {".a.partial-" + gone, ".b.partial-" + gone, ".c.partial-" + running})
        fill(dir / name);
    std::ofstream(dir / (".d.partial-" + gone)) << "a file";
    auto writer = [](std::string_view name) { return pc::writer_in_name(name, name.substr(0, 11)); };
    // The caller's own check: here, a folder not named "b".
    auto ours = [](int, std::string_view name) { return name.substr(0, 2) != ".b"; };
    EXPECT_EQ(pc::remove_stale_stages(dir.path(), writer, ours), 2u);  // .a (gone) and .d (a file, gone)
    EXPECT_FALSE(fs::exists(dir / (".a.partial-" + gone)));
    EXPECT_TRUE(fs::exists(dir / (".b.partial-" + gone)));
    EXPECT_TRUE(fs::exists(dir / (".c.partial-" + running)));
    EXPECT_FALSE(fs::exists(dir / (".d.partial-" + gone)));
    EXPECT_EQ(pc::remove_stale_stages(dir / "missing", writer, ours), 0u);
}

}  // namespace
