// The preload library's own controls (fault_inject.cpp), for a test that runs
// under it and arms it in its own process: found with dlsym, absent when the
// library is not preloaded; and the environment of a program a test starts
// under it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace test_support {

// Gives a program started with VANDR_FAULT_AFTER=`signal` its start signal.
// The library looks for the file at every call it may fail until it finds
// it, so once this returns the program's next such call is the first counted.
inline void start_counting(const std::filesystem::path& signal) {
    std::ofstream go(signal);
    go << "go\n";
    go.close();
    if (!go) ADD_FAILURE() << "the start signal " << signal << " could not be written";
}

struct Injector {
    // Fails `times` calls of `call` from the `nth` one counted from now (0
    // times: all of them) with `err`; 0 when armed.
    int (*arm)(const char* call, unsigned long nth, unsigned long times, int err) = nullptr;
    // Fails the calls of `call` too, counted apart, as armed last, with `err`.
    int (*also)(const char* call, int err) = nullptr;
    void (*disarm)() = nullptr;
    // How many calls were made to fail since the last arming.
    unsigned long (*injected)() = nullptr;
    // Holds the `nth` call of `call` from now: it makes the file `mark`, then
    // waits until the file `gate` exists and goes through; 0 when armed.
    int (*hold)(const char* call, unsigned long nth, const char* mark, const char* gate) = nullptr;

    static Injector find() {
        Injector i;
        i.arm = reinterpret_cast<decltype(i.arm)>(dlsym(RTLD_DEFAULT, "vandr_fault_arm"));
        i.also = reinterpret_cast<decltype(i.also)>(dlsym(RTLD_DEFAULT, "vandr_fault_also"));
        i.disarm = reinterpret_cast<decltype(i.disarm)>(dlsym(RTLD_DEFAULT, "vandr_fault_disarm"));
        i.injected = reinterpret_cast<decltype(i.injected)>(dlsym(RTLD_DEFAULT, "vandr_fault_injected"));
        i.hold = reinterpret_cast<decltype(i.hold)>(dlsym(RTLD_DEFAULT, "vandr_fault_hold"));
        return i;
    }
    bool loaded() const {
        return arm != nullptr && also != nullptr && disarm != nullptr && injected != nullptr && hold != nullptr;
    }
};

// The test's own environment less the library and its settings: what a
// program it starts begins with. Any other preload of the test's stays, in
// its order: a sanitizer's runtime must come first.
inline std::vector<std::string> uninjected_environment() {
    auto env = current_environment();
    std::erase_if(env, [](const std::string& e) { return e.starts_with("VANDR_FAULT_"); });
    return without_preload(std::move(env), std::filesystem::path(VANDR_FAULT_INJECT_LIBRARY).filename().string());
}

// That, with the library preloaded after those and armed by `settings`
// ("VANDR_FAULT_CALL=open", ...).
inline std::vector<std::string> injected_environment(const std::vector<std::string>& settings) {
    auto env = with_preload(uninjected_environment(), VANDR_FAULT_INJECT_LIBRARY);
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

}  // namespace test_support
