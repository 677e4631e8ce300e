// The page's source editor, driven in headless Chromium by its node test; the
// screenshot lands in the build tree for a person to look at.
#include <gtest/gtest.h>

#include "../node_page_test.hpp"

namespace {

TEST(SourceEditor, ModesFoldingSearchAndEditingInChromium) {
    page_test::run_node_page_test("editor.test.mjs", "EDITOR_SCREENSHOT", "source-editor.png");
}

}  // namespace
