#pragma once

namespace desktop::app {

// The whole life of vandr-desktop: start-up facts, then the window loop.
int run_desktop(int argc, char** argv);

}  // namespace desktop::app
