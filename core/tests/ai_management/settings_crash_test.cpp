// A saver killed at random points never loses the last settings it
// acknowledged, and never leaves a store that fails to load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <utility>

#include "ai_settings_runtime/settings.hpp"
#include "crash_support.hpp"
#include "settings_fixtures.hpp"
#include "store_test_support.hpp"

namespace {

namespace rt = ai_settings_runtime;

[[noreturn]] void saver(const std::filesystem::path& app, int report_fd) {
    for (std::uint64_t seq = 1;; ++seq) {
        ai_settings::AiSettingsSaveInput in;
        in.expected_revision = seq - 1;
        json::Object settings;
        settings.insert_or_assign("seq", json::Value(seq));
        in.settings = json::Value(std::move(settings));
        in.objects = ai_test::small_registry();
        if (!rt::save_ai_settings(app, in)) ::_exit(3);
        if (::write(report_fd, &seq, sizeof seq) != sizeof seq) ::_exit(4);
    }
}

TEST(SettingsCrash, KilledSaverKeepsTheLastAcknowledgedSettings) {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<long> delay(2000, 60000);
    for (int trial = 0; trial < crash_test::trials(8); ++trial) {
        store_test::TempDir tmp;
        const auto run = crash_test::kill_writer_after(delay(rng), [&](int fd) { saver(tmp.path(), fd); });
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.killed) << "saver ended by itself with " << run.exit_code;
        auto loaded = rt::load_ai_settings(tmp.path());
        ASSERT_TRUE(loaded) << loaded.error();
        if (run.acknowledged == 0) continue;
        ASSERT_TRUE(loaded->found);
        const std::uint64_t revision = loaded->envelope->revision;
        // The kill may land after the rename but before the report.
        EXPECT_GE(revision, run.acknowledged);
        EXPECT_LE(revision, run.acknowledged + 1);
        EXPECT_EQ(loaded->envelope->settings.get("seq")->as_uint(), revision);
        // And the store goes on taking saves.
        ai_settings::AiSettingsSaveInput next;
        next.expected_revision = revision;
        next.settings = *json::parse(R"({"after":"crash"})");
        EXPECT_TRUE(rt::save_ai_settings(tmp.path(), next));
    }
}

}  // namespace
