// Maps keyed by unsigned integers: a JSON object whose keys are decimal
// numbers in quotes ("1", "10"), held and written in numeric order. Kept out
// of record.hpp so that only the records that use it include it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "json/record.hpp"

namespace json {

// Reads the object's members in turn; `slot` gives the place of a key's value.
bool integer_map_from_text(void* dst, Reader& r, const KindOps& elem, void* (*slot)(void* map, std::uint64_t key));
bool integer_map_from_value(void* dst, Value&& v, Error& err, const KindOps& elem,
                            void* (*slot)(void* map, std::uint64_t key));

template <class T>
struct Ops<std::map<std::uint64_t, T>> {
    using M = std::map<std::uint64_t, T>;
    static void* slot(void* m, std::uint64_t key) {
        auto& v = (*static_cast<M*>(m))[key];
        v = T{};  // a key given twice keeps its later value
        return &v;
    }
    static bool from_value(void* dst, Value&& v, Error& err) {
        static_cast<M*>(dst)->clear();
        return integer_map_from_value(dst, std::move(v), err, *ops_of<T>(), slot);
    }
    static bool from_text(void* dst, Reader& r) {
        static_cast<M*>(dst)->clear();
        return integer_map_from_text(dst, r, *ops_of<T>(), slot);
    }
    static bool write_text(const void* src, TextWriter& w) {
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
