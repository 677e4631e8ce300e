// Waiting in tests on the condition itself, never on a fixed pause: the
// condition is asked again and again until it holds or the deadline, which
// is generous because a loaded machine can be slow by a factor of ten.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// True as soon as `condition()` holds; false when it still does not at the deadline.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds deadline = std::chrono::minutes(2),
                std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace test_support
