// The asset store panels, driven in headless Chromium by their node test
// against a stub command bridge; the screenshot lands in the build tree for
// a person to look at.
#include <gtest/gtest.h>

#include "../node_page_test.hpp"

namespace {

TEST(PackStorePanels, UserPlaneAndAdministrationInChromium) {
    page_test::run_node_page_test("pack-admin.test.mjs", "PACK_ADMIN_SCREENSHOT", "pack-admin.png");
}

}  // namespace
