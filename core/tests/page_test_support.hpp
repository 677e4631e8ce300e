// Runs one of the desktop pages' node tests, which drive the page in headless
// Chromium; the screenshot it takes lands in the build tree for a person to
// look at.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process/runner.hpp"

namespace page_test {

inline void run_node_page_test(const std::string& test_file, const std::string& screenshot_variable,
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
    req.args = {"--test", (tests / test_file).string()};
    req.working_directory = tests;
    req.environment = platform::process::fixed_environment();
    req.environment.push_back("HOME=" + fs::temp_directory_path().string());
    req.environment.push_back(screenshot_variable + "=" + (fs::path(VANDR_BIN_DIR) / screenshot_name).string());
    req.timeout = std::chrono::seconds(240);
    auto r = platform::process::run(req);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
}

}  // namespace page_test
