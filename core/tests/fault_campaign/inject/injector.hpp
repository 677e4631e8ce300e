// The preload library's own controls (fault_inject.cpp), for a test that runs
// under it and arms it in its own process: found with dlsym, absent when the
// library is not preloaded.
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace test_support {

// The test's environment for a program started under the library: any
// preload and plan of the test's own left out, the library preloaded and the
// plan (VANDR_FAULT_...=... entries) added.
inline std::vector<std::string> preloaded_environment(std::initializer_list<std::string> plan) {
    std::vector<std::string> env;
    for (auto& entry : current_environment())
        if (!entry.starts_with("LD_PRELOAD=") && !entry.starts_with("VANDR_FAULT_")) env.push_back(std::move(entry));
    env.push_back(std::string("LD_PRELOAD=") + VANDR_FAULT_INJECT_LIBRARY);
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
