// Environment variables a test changes for its own length: every variable
// changed through one ScopedEnv gets back, when it ends, the value it had
// before the first change, or its absence.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ScopedEnv {
public:
    using Setting = std::pair<std::string, std::optional<std::string>>;

    ScopedEnv() = default;
    // Sets `name` to `value`; nullopt removes it.
    ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
    ScopedEnv(std::initializer_list<Setting> settings) {
        for (const auto& [name, value] : settings) set(name, value);
    }
    ~ScopedEnv() { restore(); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value) {
        remember(name);
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    void unset(const std::string& name) { set(name, std::nullopt); }

    // Puts back every variable changed so far, the last changed first.
    void restore() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        saved_.clear();
    }

private:
    void remember(const std::string& name) {
        for (const auto& s : saved_)
            if (s.first == name) return;
        const char* now = ::getenv(name.c_str());
        saved_.emplace_back(name, now ? std::optional<std::string>(now) : std::nullopt);
    }

    std::vector<Setting> saved_;
};

}  // namespace test_support
