// The main window's kept runtime choice through its page commands, on a
// private app-data folder: what is kept, what is refused, and what a damaged
// or hostile file in its place leaves (the window starting at AUTO).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands.hpp"
#include "app/runtime_choice.hpp"
#include "app/startup.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

class RuntimeChoiceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool root_set = desktop::app::set_task_app_data_root(std::nullopt).has_value();
        (void)root_set;
        env.set("HOME", dir.string());
        env.set("XDG_DATA_HOME", (dir / "data").string());
    }
    desktop::shell::Answer call(std::string_view command, std::string_view args) {
        return commands.call(command, *json::parse(args));
    }
    std::string saved(std::string_view choice) {
        auto r = call("main_window_runtime_choice_save", std::string(R"({"choice":)") + std::string(choice) + "}");
        return r ? std::string("saved") : r.error();
    }
    std::string loaded() {
        auto r = call("main_window_runtime_choice_load", "{}");
        return r ? r->to_compact() : "refused: " + r.error();
    }
    fs::path file() const {
        return desktop::app::runtime_choice_path(dir / "data" / "local.vandr.agent.runtime.surface");
    }

    test_support::TempDir tmp{"vandr-desktop-runtime-choice"};
    fs::path dir = tmp.path();
    test_support::ScopedEnv env;
    desktop::shell::CommandRegistry commands = desktop::app::desktop_commands();
};

std::string choice(std::string_view mode, std::string_view reference) {
    return R"({"schema_version":"vandr.main-window-runtime-choice.v1","mode":")" + std::string(mode) +
           R"(","selection_reference":")" + std::string(reference) + R"("})";
}

// As the page receives it.
std::string answered(std::string_view text) { return json::parse(text)->to_compact(); }

TEST_F(RuntimeChoiceCommands, AChoiceIsKeptInAPrivateFileAndReadBack) {
    EXPECT_EQ(loaded(), "null");
    ASSERT_EQ(saved(choice("PIN", "runtime:ollama.local")), "saved");
    EXPECT_EQ(loaded(), answered(choice("PIN", "runtime:ollama.local")));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A later choice replaces it.
    ASSERT_EQ(saved(choice("AUTO", "")), "saved");
    EXPECT_EQ(loaded(), answered(choice("AUTO", "")));
}

TEST_F(RuntimeChoiceCommands, WhatIsNoChoiceIsRefusedAndNothingIsWritten) {
    const std::pair<std::string, std::string> cases[] = {
        {choice("ALWAYS", "runtime:ollama.local"), "RUNTIME_CHOICE_MODE_INVALID"},
        {choice("pin", "runtime:ollama.local"), "RUNTIME_CHOICE_MODE_INVALID"},
        {choice("AUTO", "runtime:ollama.local"), "RUNTIME_CHOICE_REFERENCE_INVALID"},
        {choice("PIN", "ollama.local"), "RUNTIME_CHOICE_REFERENCE_INVALID"},
        {choice("PIN", "runtime:"), "RUNTIME_CHOICE_REFERENCE_INVALID"},
        {choice("PREFER", "runtime:" + std::string(300, 'x')), "RUNTIME_CHOICE_REFERENCE_INVALID"},
        {R"({"schema_version":"v0","mode":"AUTO","selection_reference":""})", "RUNTIME_CHOICE_SCHEMA_INVALID"},
    };
    for (const auto& [given, code] : cases) EXPECT_EQ(saved(given), code) << given;
    // A record that does not read is refused with the argument text.
    EXPECT_NE(saved(R"({"mode":"AUTO"})").find("invalid args `choice`"), std::string::npos);
    EXPECT_FALSE(fs::exists(file()));
    // A choice naming a candidate not chosen yet is kept as it is.
    EXPECT_EQ(saved(choice("PREFER", "")), "saved");
}

TEST_F(RuntimeChoiceCommands, ADamagedOrHostileFileIsRefusedWithItsCodeAndLeavesTheWindowAtAuto) {
    // The page stays at AUTO on any refusal, and says which file and why.
    const std::pair<std::string, std::string> damaged[] = {
        {"{not json", "RUNTIME_CHOICE_UNREADABLE"},
        {"", "RUNTIME_CHOICE_UNREADABLE"},
        {choice("ALWAYS", "runtime:x"), "RUNTIME_CHOICE_MODE_INVALID"},
        {R"({"schema_version":"vandr.main-window-runtime-choice.v1","mode":"PIN","selection_reference":"runtime:x","extra":1})",
         "RUNTIME_CHOICE_UNREADABLE"},
        {std::string(8192, ' '), "RUNTIME_CHOICE_READ_FAILED"},
    };
    fs::create_directories(file().parent_path());
    for (const auto& [text, code] : damaged) {
        fs::remove(file());
        std::ofstream(file()) << text;
        fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(loaded(), "refused: " + code) << text.substr(0, 40);
    }
    // Unreadable to its owner, or a folder in its place.
    fs::permissions(file(), fs::perms::none);
    if (::geteuid() != 0) {
        EXPECT_EQ(loaded(), "refused: RUNTIME_CHOICE_READ_FAILED");
    }
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_EQ(loaded(), "refused: RUNTIME_CHOICE_READ_FAILED");
    fs::remove(file());
    // A FIFO in its place is not waited on, and a link is not followed.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_EQ(loaded(), "refused: RUNTIME_CHOICE_READ_FAILED");
    fs::remove(file());
    std::ofstream(dir / "elsewhere.json") << choice("PIN", "runtime:ollama.local");
    fs::create_symlink(dir / "elsewhere.json", file());
    EXPECT_EQ(loaded(), "refused: RUNTIME_CHOICE_READ_FAILED");
    // Saving replaces the link itself, never what it points at.
    ASSERT_EQ(saved(choice("PIN", "runtime:ollama.local")), "saved");
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(loaded(), answered(choice("PIN", "runtime:ollama.local")));
}

}  // namespace
