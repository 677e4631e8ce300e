// Both desktop programs build their application context on a thread of its
// own with an 8 MiB stack, joined at once, before any window exists.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace desktop::shell {

struct ContextThreadFailure {
    bool thread_not_started = false;  // else `build` threw
    std::string what;
};

std::expected<void, ContextThreadFailure> run_on_context_thread(const std::function<void()>& build);

}  // namespace desktop::shell
