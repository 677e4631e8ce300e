// Maps keyed by unsigned numbers (policy revisions): each key is the decimal
// number inside the JSON string, ordered by value, so "2" comes before "10".
// Kept out of record.hpp: only the records holding such a map include it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "json/record.hpp"

namespace json {

bool u64_map_from_value(void* dst, Value&& v, Error& err, const KindOps& elem,
                        void* (*slot)(void* map, std::uint64_t key));
bool u64_map_from_text(void* dst, Reader& r, const KindOps& elem, void* (*slot)(void* map, std::uint64_t key));

template <class T>
struct Ops<std::map<std::uint64_t, T>> {
    using M = std::map<std::uint64_t, T>;
    static void* slot(void* m, std::uint64_t key) {
        auto& v = (*static_cast<M*>(m))[key];
        v = T{};  // later value replaces the earlier one
        return &v;
    }
    static bool from_value(void* dst, Value&& v, Error& err) {
        static_cast<M*>(dst)->clear();
        return u64_map_from_value(dst, std::move(v), err, *ops_of<T>(), slot);
    }
    static bool from_text(void* dst, Reader& r) {
        static_cast<M*>(dst)->clear();
        return u64_map_from_text(dst, r, *ops_of<T>(), slot);
    }
    static bool write_text(const void* src, TextWriter& w) {
        if (writes_value_form(w)) return write_through_value(ops, src, w);  // keys as texts sort
        auto& m = *static_cast<const M*>(src);
        write_map_begin(w);
        for (const auto& [k, e] : m) {
            write_map_key(w, std::to_string(k));
            if (!ops_of<T>()->write_text(&e, w)) return false;
        }
        write_map_end(w, !m.empty());
        return true;
    }
    static bool to_value(const void* src, Value& out, Error& err) {
        auto& m = *static_cast<const M*>(src);
        Object o;
        for (const auto& [k, e] : m) {
            Value ev;
            if (!ops_of<T>()->to_value(&e, ev, err)) return false;
            o.insert_or_assign(std::to_string(k), std::move(ev));
        }
        out = Value(std::move(o));
        return true;
    }
    static constexpr KindOps ops{from_value, from_text, write_text, to_value, container_is_empty<M>};
};

}  // namespace json
