// The offline help the build wrote beside vandr-desktop, driven in headless
// Chromium by its node tests (routes, fragments, search, theme, links); the
// screenshots land in the build tree for a person to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/process/runner.hpp"

namespace fs = std::filesystem;

TEST(BrowserHelpSite, EveryRouteSearchThemeAndLinkInChromium) {
    const fs::path tests = fs::path(VANDR_SOURCE_DIR) / "desktop/help/tests";
    ASSERT_TRUE(fs::exists(tests / "node_modules/playwright-core"))
        << "run scripts/setup.sh: it installs the help tests' packages";
    auto node = platform::process::find_program("node");
    ASSERT_TRUE(node.has_value());
    ASSERT_TRUE(fs::exists("/usr/bin/chromium"));
    const fs::path shots = fs::path(VANDR_DESKTOP_BIN_DIR) / "help-screenshots";
    fs::create_directories(shots);
    platform::process::RunRequest req;
    req.program = *node;
    req.args = {"--test", (tests / "site.test.mjs").string()};
    req.working_directory = tests;
    req.environment = platform::process::fixed_environment();
    req.environment.push_back("HOME=" + fs::temp_directory_path().string());
    req.environment.push_back("HELP_SITE=" + (fs::path(VANDR_DESKTOP_BIN_DIR) / "share/vandr/browser-help").string());
    req.environment.push_back("HELP_SCREENSHOTS=" + shots.string());
    // Only a bound on a hang: each wait inside ends on its condition.
    req.timeout = std::chrono::minutes(15);
    auto r = platform::process::run(req);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
}
