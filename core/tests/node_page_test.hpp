// Runs one page test of desktop/frontend/tests under node (headless Chromium
// driven by playwright-core); the screenshot path goes in `screenshot_env`.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process/runner.hpp"
#include "temp_dir.hpp"

namespace page_test {

inline void run_node_page_test(const std::string& script, const std::string& screenshot_env,
                               const std::string& screenshot_name) {
    namespace fs = std::filesystem;
    const fs::path tests = fs::path(VANDR_SOURCE_DIR) / "desktop/frontend/tests";
    ASSERT_TRUE(fs::exists(tests / "node_modules/playwright-core"))
        << "run scripts/setup.sh: it installs the page tests' packages";
    auto node = platform::process::find_program("node");
    ASSERT_TRUE(node.has_value());
    ASSERT_TRUE(fs::exists("/usr/bin/chromium"));
    platform::process::RunRequest req;
    req.program = *node;
    req.args = {"--test", (tests / script).string()};
    req.working_directory = tests;
    req.environment = platform::process::fixed_environment();
    // A home of its own: Chromium keeps its caches and key store there, which
    // in /tmp another page test, or another user's run of them, would share.
    test_support::TempDir home("page-test-home");
    req.environment.push_back("HOME=" + home.path().string());
    req.environment.push_back(screenshot_env + "=" + (fs::path(VANDR_BIN_DIR) / screenshot_name).string());
    // Only a bound on a hang: each wait inside ends on its condition.
    req.timeout = std::chrono::minutes(15);
    auto r = platform::process::run(req);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
}

}  // namespace page_test
