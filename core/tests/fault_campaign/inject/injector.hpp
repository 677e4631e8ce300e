// The preload library's own controls (fault_inject.cpp), for a test that runs
// under it and arms it in its own process: found with dlsym, absent when the
// library is not preloaded.
#pragma once

#include <dlfcn.h>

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

}  // namespace test_support
