// The preload library's own controls (fault_inject.cpp), for a test that runs
// under it and arms it in its own process: found with dlsym, absent when the
// library is not preloaded; and the environment of a program a test starts
// under it.
#pragma once

#include <dlfcn.h>

#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace test_support {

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

// The test's own environment less the library and its settings: what a
// program it starts begins with.
inline std::vector<std::string> uninjected_environment() {
    std::vector<std::string> env;
    for (auto& entry : current_environment())
        if (!entry.starts_with("LD_PRELOAD=") && !entry.starts_with("VANDR_FAULT_")) env.push_back(std::move(entry));
    return env;
}

// That, with the library preloaded and armed by `settings`
// ("VANDR_FAULT_CALL=open", ...).
inline std::vector<std::string> injected_environment(const std::vector<std::string>& settings) {
    auto env = uninjected_environment();
    env.push_back(preload_entry(VANDR_FAULT_INJECT_LIBRARY));
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

}  // namespace test_support
