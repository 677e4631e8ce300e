// The Settings window page, driven in headless Chromium by its node test
// against a stub bridge.
#include <gtest/gtest.h>

#include "../node_page_test.hpp"

namespace {

TEST(SettingsPage, DirtyStateCloseDialogDuplicateDetectionAndRefusalsInChromium) {
    page_test::run_node_page_test("settings.test.mjs", "SETTINGS_SCREENSHOT", "settings-window.png");
}

}  // namespace
