// Members of a JSON answer reached by their path, for tests that read what a
// program or the service said.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace test_support {

// The member at `path`, each step a key of an object; null where a step is
// missing or reaches no object.
inline const json::Value* at(const json::Value& v, std::initializer_list<std::string_view> path) {
    const json::Value* cur = &v;
    for (auto k : path) {
        if (cur == nullptr || !cur->is_object()) return nullptr;
        cur = cur->get(k);
    }
    return cur;
}

// The text at `path`; empty where there is none or it is no text.
inline std::string text_at(const json::Value& v, std::initializer_list<std::string_view> path) {
    const json::Value* m = at(v, path);
    return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// The unsigned number at `path`; UINT64_MAX where there is none.
inline std::uint64_t uint_at(const json::Value& v, std::initializer_list<std::string_view> path) {
    const json::Value* m = at(v, path);
    return m != nullptr && m->kind() == json::Value::Kind::UInt ? m->as_uint() : UINT64_MAX;
}

}  // namespace test_support
