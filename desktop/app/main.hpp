#pragma once

namespace desktop::app {

// Run under WebKit's WebDriver: the driver's session asks for the main
// window, and every page is driven by automation.
inline constexpr const char* AUTOMATION_FLAG = "--automation";

// The whole life of vandr-desktop: start-up facts, then the window loop.
int run_desktop(int argc, char** argv);

}  // namespace desktop::app
