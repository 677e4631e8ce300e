// A text-keyed map whose reader refuses a key given twice in one object
// ("duplicate map key"), where an ordinary map keeps the last value.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "json/record.hpp"

namespace integration_helper::r2 {

namespace detail {
bool refuse_repeated_key(json::Reader& r);
}

template <class T>
struct StrictMap {
    std::map<std::string, T> items;
    bool repeated = false;  // set while reading
    T spare{};              // where a repeated key's value is read and dropped
    friend bool operator==(const StrictMap& a, const StrictMap& b) { return a.items == b.items; }
};

template <class T>
struct StrictMapOps {
    using Plain = json::Ops<std::map<std::string, T>>;
    static void* slot(void* m, std::string&& key) {
        auto& sm = *static_cast<StrictMap<T>*>(m);
        auto [it, fresh] = sm.items.try_emplace(std::move(key));
        if (fresh) return &it->second;
        sm.repeated = true;
        sm.spare = T{};
        return &sm.spare;
    }
    static bool from_value(void* dst, json::Value&& v, json::Error& err) {
        auto& sm = *static_cast<StrictMap<T>*>(dst);
        // Buffered content keeps a repeated key for its reader to judge.
        if (v.is_object() && v.as_object().has_repeats()) {
            err.message = "duplicate map key";
            return false;
        }
        return Plain::from_value(&sm.items, std::move(v), err);
    }
    static bool from_text(void* dst, json::Reader& r) {
        auto& sm = *static_cast<StrictMap<T>*>(dst);
        sm.items.clear();
        sm.repeated = false;
        if (!json::map_from_text(dst, r, *json::ops_of<T>(), slot)) return false;
        if (sm.repeated) return detail::refuse_repeated_key(r);
        return true;
    }
    static bool write_text(const void* src, json::TextWriter& w) {
        return Plain::write_text(&static_cast<const StrictMap<T>*>(src)->items, w);
    }
    static bool to_value(const void* src, json::Value& out, json::Error& err) {
        return Plain::to_value(&static_cast<const StrictMap<T>*>(src)->items, out, err);
    }
    static bool is_empty(const void* src) { return static_cast<const StrictMap<T>*>(src)->items.empty(); }
    static constexpr json::KindOps ops{from_value, from_text, write_text, to_value, is_empty};
};

template <class T>
const json::KindOps& json_ops(const StrictMap<T>*) {
    return StrictMapOps<T>::ops;
}

}  // namespace integration_helper::r2
