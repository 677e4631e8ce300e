// The preload library's own controls (fault_inject.cpp), for a test that runs
// under it and arms it in its own process: found with dlsym, absent when the
// library is not preloaded.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"

namespace test_support {

// The test's environment for a program started under the library: the
// test's own plan left out, the library preloaded after any other preload of
// the test's (a sanitizer's runtime must come first) and the plan
// (VANDR_FAULT_...=... entries) added.
inline std::vector<std::string> preloaded_environment(std::initializer_list<std::string> plan) {
    const std::string library = VANDR_FAULT_INJECT_LIBRARY;
    std::vector<std::string> env;
    std::string preload;
    for (auto& entry : current_environment()) {
        if (entry.starts_with("VANDR_FAULT_")) continue;
        if (!entry.starts_with("LD_PRELOAD=")) {
            env.push_back(std::move(entry));
            continue;
        }
        std::string_view rest = std::string_view(entry).substr(std::string_view("LD_PRELOAD=").size());
        while (!rest.empty()) {
            const std::string_view one = rest.substr(0, rest.find_first_of(": "));
            rest.remove_prefix(std::min(rest.size(), one.size() + 1));
            if (!one.empty() && one != library) preload += std::string(one) + ":";
        }
    }
    env.push_back("LD_PRELOAD=" + preload + library);
    env.insert(env.end(), plan);
    return env;
}

struct Injector {
    // Fails `times` calls of `call` from the `nth` one counted from now (0
    // times: all of them) with `err`; 0 when armed.
    int (*arm)(const char* call, unsigned long nth, unsigned long times, int err) = nullptr;
    void (*disarm)() = nullptr;
    // How many calls were made to fail since the last arming.
    unsigned long (*injected)() = nullptr;

    static Injector find() {
        Injector i;
        i.arm = reinterpret_cast<decltype(i.arm)>(dlsym(RTLD_DEFAULT, "vandr_fault_arm"));
        i.disarm = reinterpret_cast<decltype(i.disarm)>(dlsym(RTLD_DEFAULT, "vandr_fault_disarm"));
        i.injected = reinterpret_cast<decltype(i.injected)>(dlsym(RTLD_DEFAULT, "vandr_fault_injected"));
        return i;
    }
    bool loaded() const { return arm != nullptr && disarm != nullptr && injected != nullptr; }
};

}  // namespace test_support
