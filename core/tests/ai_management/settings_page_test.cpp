// The Settings window page, driven in headless Chromium by its node test
// against a stub bridge; the screenshot lands in the build tree for a person
// to look at.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process/runner.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SettingsPage, DirtyStateCloseDialogDuplicateDetectionAndRefusalsInChromium) {
    const fs::path tests = fs::path(VANDR_SOURCE_DIR) / "desktop/frontend/tests";
    ASSERT_TRUE(fs::exists(tests / "node_modules/playwright-core"))
        << "run scripts/setup.sh: it installs the page tests' packages";
    auto node = platform::process::find_program("node");
    ASSERT_TRUE(node.has_value());
    ASSERT_TRUE(fs::exists("/usr/bin/chromium"));
    platform::process::RunRequest req;
    req.program = *node;
    req.args = {"--test", (tests / "settings.test.mjs").string()};
    req.working_directory = tests;
    req.environment = platform::process::fixed_environment();
    req.environment.push_back("HOME=" + fs::temp_directory_path().string());
    req.environment.push_back("SETTINGS_SCREENSHOT=" + (fs::path(VANDR_BIN_DIR) / "settings-window.png").string());
    req.timeout = std::chrono::seconds(240);
    auto r = platform::process::run(req);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
}

}  // namespace
