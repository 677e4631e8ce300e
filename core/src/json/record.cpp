// The generic record and enumeration engine: one implementation of every
// reading and writing rule, driven by the declarations' tables.
#include "json/record.hpp"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cstring>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace json {

struct RecordDescImpl {
    std::string expecting;      // "struct X"
    std::string with_elements;  // "struct X with N elements"
    std::string names_list;     // "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
    std::vector<std::string> quoted;      // "\"key\"" per field
    std::vector<std::uint16_t> by_name;   // field indices in ascending key order
    int flatten = -1;                     // index of the flattened member, if any
};

namespace {

constexpr std::size_t kMaxFields = 256;

std::string one_of(std::span<const std::string_view> names) {
    std::string s;
    if (names.size() == 1) {
        s = "`" + std::string(names[0]) + "`";
    } else if (names.size() == 2) {
        s = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
        s = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) s += ", ";
            s += "`";
            s += names[i];
            s += "`";
        }
    }
    return s;
}

inline void* field_ptr(void* base, const FieldDesc& f) { return static_cast<char*>(base) + f.offset; }
inline const void* field_ptr(const void* base, const FieldDesc& f) {
    return static_cast<const char*>(base) + f.offset;
}

inline bool may_be_absent(const FieldDesc& f) {
    return (f.flags & defaulted) || ((f.flags & optional_type) && !(f.flags & key_required));
}

inline bool same_key(std::string_view a, std::string_view b) {
    std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n >= 8 && n <= 16) {
        // Two overlapping eight-byte compares, no call.
        std::uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a.data(), 8);
        std::memcpy(&b0, b.data(), 8);
        std::memcpy(&a1, a.data() + n - 8, 8);
        std::memcpy(&b1, b.data() + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    return std::memcmp(a.data(), b.data(), n) == 0;
}

// Index of the field named key; `hint` is tried first (members usually come
// in declaration order).
inline int lookup(const RecordDesc& d, std::string_view key, std::size_t hint) {
    const auto& fs = d.fields;
    if (hint < fs.size() && same_key(fs[hint].key, key)) return static_cast<int>(hint);
    for (std::size_t i = 0; i < fs.size(); ++i) {
        if (same_key(fs[i].key, key)) return static_cast<int>(i);
    }
    return -1;
}

std::string unknown_field(const RecordDesc& d, std::string_view key) {
    if (d.fields.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
    return "unknown field `" + std::string(key) + "`, expected " + d.impl->names_list;
}

std::string invalid_length(std::size_t i, std::string_view expected) {
    return "invalid length " + std::to_string(i) + ", expected " + std::string(expected);
}

std::string unknown_variant(const EnumDesc& d, std::string_view name) {
    if (d.names.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
    return "unknown variant `" + std::string(name) + "`, expected " + one_of(d.names);
}

}  // namespace

RecordDesc make_record_desc(std::string_view name, Unknown unknown, std::span<const FieldDesc> fields) {
    assert(fields.size() <= kMaxFields);
    auto* impl = new RecordDescImpl();  // lives as long as the program, like the table
    impl->expecting = "struct " + std::string(name);
    impl->with_elements = impl->expecting + " with " + std::to_string(fields.size()) +
                          (fields.size() == 1 ? " element" : " elements");
    std::vector<std::string_view> names;
    for (const auto& f : fields) {
        names.push_back(f.key);
        std::string q;
        write_escaped(q, f.key);
        impl->quoted.push_back(std::move(q));
    }
    if (!names.empty()) impl->names_list = one_of(names);
    impl->by_name.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) impl->by_name[i] = static_cast<std::uint16_t>(i);
    std::sort(impl->by_name.begin(), impl->by_name.end(),
              [&](std::uint16_t a, std::uint16_t b) { return fields[a].key < fields[b].key; });
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].flags & flatten) {
            assert(impl->flatten < 0 && fields[i].ops->record);
            impl->flatten = static_cast<int>(i);
        }
    }
    return RecordDesc{name, unknown, fields, impl};
}

namespace {
thread_local Dialect g_dialect = Dialect::Core;
}  // namespace

Dialect current_dialect() { return g_dialect; }
DialectScope::DialectScope(Dialect d) : saved_(g_dialect) { g_dialect = d; }
DialectScope::~DialectScope() { g_dialect = saved_; }

// ---- records from an in-memory value ----------------------------------------

namespace {

// A flattened record read from the members its enclosing record left over, in
// their order: it takes the ones it declares (a repeat is a duplicate) and
// drops the rest.
bool flattened_from_members(const RecordDesc& d, void* dst, std::vector<Member>& members, Error& err) {
    const auto& fs = d.fields;
    std::bitset<kMaxFields> seen;
    for (auto& m : members) {
        int idx = lookup(d, m.key, 0);
        if (idx < 0) continue;
        auto i = static_cast<std::size_t>(idx);
        if (seen.test(i)) {
            err.message = "duplicate field `" + m.key + "`";
            return false;
        }
        seen.set(i);
        if (!fs[i].ops->from_value(field_ptr(dst, fs[i]), std::move(m.value), err)) return false;
    }
    for (std::size_t i = 0; i < fs.size(); ++i) {
        if (!seen.test(i) && !may_be_absent(fs[i])) {
            err.message = "missing field `" + std::string(fs[i].key) + "`";
            return false;
        }
    }
    return true;
}

}  // namespace

bool record_from_value(const RecordDesc& d, void* dst, Value&& v, Error& err) {
    const auto& fs = d.fields;
    const int flat = d.impl->flatten;
    if (v.is_object()) {
        std::bitset<kMaxFields> seen;
        std::vector<Member> left_over;
        // Members are sorted by name; so is by_name: walk both together.
        const auto& order = d.impl->by_name;
        std::size_t j = 0;
        for (auto& m : v.as_object()) {
            std::string_view key = m.key;
            while (j < order.size() && fs[order[j]].key < key) ++j;
            int idx = (j < order.size() && fs[order[j]].key == key && order[j] != flat) ? order[j] : -1;
            if (idx < 0) {
                if (flat >= 0) left_over.push_back(std::move(m));
                else if (d.unknown == Unknown::Refuse) {
                    err.message = unknown_field(d, key);
                    return false;
                }
                continue;
            }
            const FieldDesc& f = fs[static_cast<std::size_t>(idx)];
            seen.set(static_cast<std::size_t>(idx));
            if (!f.ops->from_value(field_ptr(dst, f), std::move(m.value), err)) return false;
        }
        for (std::size_t i = 0; i < fs.size(); ++i) {
            if (!seen.test(i) && !may_be_absent(fs[i]) && static_cast<int>(i) != flat) {
                err.message = "missing field `" + std::string(fs[i].key) + "`";
                return false;
            }
        }
        if (flat >= 0) {
            const FieldDesc& f = fs[static_cast<std::size_t>(flat)];
            return flattened_from_members(f.ops->record(), field_ptr(dst, f), left_over, err);
        }
        return true;
    }
    if (v.is_array() && flat < 0) {
        auto& a = v.as_array();
        for (std::size_t i = 0; i < fs.size(); ++i) {
            if (i < a.size()) {
                if (!fs[i].ops->from_value(field_ptr(dst, fs[i]), std::move(a[i]), err)) return false;
            } else if (!(fs[i].flags & defaulted)) {
                err.message = invalid_length(i, d.impl->with_elements);
                return false;
            }
        }
        if (a.size() > fs.size()) {
            err.message = invalid_length(a.size(), "fewer elements in array");
            return false;
        }
        return true;
    }
    err.message = "invalid type: " + describe_value(v) + ", expected " + d.impl->expecting;
    return false;
}

// ---- records straight from text ---------------------------------------------

namespace {

bool visit_map_text(const RecordDesc& d, void* dst, Reader& r) {
    const auto& fs = d.fields;
    const int flat = d.impl->flatten;
    std::bitset<kMaxFields> seen;
    std::vector<Member> left_over;
    std::string scratch;
    bool first = true;
    std::size_t hint = 0;
    while (true) {
        int h = r.map_has_next(first);
        if (h < 0) return false;
        if (h == 0) break;
        r.eat();
        std::string_view key;
        if (!r.parse_str_view(key, scratch)) return false;
        int idx = lookup(d, key, hint);
        if (idx == flat && flat >= 0) idx = -1;
        if (idx < 0) {
            if (flat >= 0) {
                // Kept whole, in order, for the flattened member.
                Member& m = left_over.emplace_back();
                m.key.assign(key);
                if (!r.parse_object_colon() || !r.parse_value(m.value)) return false;
                continue;
            }
            if (d.unknown == Unknown::Refuse) return r.fail_custom(unknown_field(d, key));
            if (!r.parse_object_colon() || !r.ignore_value()) return false;
            continue;
        }
        auto i = static_cast<std::size_t>(idx);
        if (seen.test(i)) return r.fail_custom("duplicate field `" + std::string(key) + "`");
        seen.set(i);
        hint = i + 1;
        if (!r.parse_object_colon()) return false;
        if (!fs[i].ops->from_text(field_ptr(dst, fs[i]), r)) return false;
    }
    for (std::size_t i = 0; i < fs.size(); ++i) {
        if (!seen.test(i) && !may_be_absent(fs[i]) && static_cast<int>(i) != flat)
            return r.fail_custom("missing field `" + std::string(fs[i].key) + "`");
    }
    if (flat >= 0) {
        const FieldDesc& f = fs[static_cast<std::size_t>(flat)];
        Error err;
        if (!flattened_from_members(f.ops->record(), field_ptr(dst, f), left_over, err))
            return r.fail_custom(std::move(err.message));
    }
    return true;
}

bool visit_seq_text(const RecordDesc& d, void* dst, Reader& r) {
    const auto& fs = d.fields;
    bool first = true;
    for (std::size_t i = 0; i < fs.size(); ++i) {
        int h = r.seq_has_next(first);
        if (h < 0) return false;
        if (h == 0) {
            if (fs[i].flags & defaulted) continue;
            return r.fail_custom(invalid_length(i, d.impl->with_elements));
        }
        if (!fs[i].ops->from_text(field_ptr(dst, fs[i]), r)) return false;
    }
    return true;
}

}  // namespace

bool record_from_text(const RecordDesc& d, void* dst, Reader& r) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == '[' && d.impl->flatten < 0) {
        if (!r.enter()) return false;
        r.eat();
        bool ok = visit_seq_text(d, dst, r);
        r.leave();
        return r.close_after(ok, true);
    }
    if (c == '{') {
        if (!r.enter()) return false;
        r.eat();
        bool ok = visit_map_text(d, dst, r);
        r.leave();
        return r.close_after(ok, false);
    }
    return r.peek_invalid_type(d.impl->expecting);
}

// ---- writers ------------------------------------------------------------------

namespace {

// The members of a record, without braces; a flattened member's own members
// stand in its place.
bool write_members(const RecordDesc& d, const void* src, TextWriter& w) {
    const auto& fs = d.fields;
    const auto& quoted = d.impl->quoted;
    for (std::size_t i = 0; i < fs.size(); ++i) {
        const FieldDesc& f = fs[i];
        const void* p = field_ptr(src, f);
        if (f.flags & flatten) {
            if (!write_members(f.ops->record(), p, w)) return false;
            continue;
        }
        if ((f.flags & skip_if_empty) && f.ops->is_empty && f.ops->is_empty(p)) continue;
        w.quoted_key(quoted[i]);
        if (!f.ops->write_text(p, w)) return false;
    }
    return true;
}

bool members_to_value(const RecordDesc& d, const void* src, Object& o, Error& err) {
    for (std::uint16_t i : d.impl->by_name) {
        const FieldDesc& f = d.fields[i];
        const void* p = field_ptr(src, f);
        if (f.flags & flatten) {
            if (!members_to_value(f.ops->record(), p, o, err)) return false;
            continue;
        }
        if ((f.flags & skip_if_empty) && f.ops->is_empty && f.ops->is_empty(p)) continue;
        Value v;
        if (!f.ops->to_value(p, v, err)) return false;
        // Keys come in order unless a flattened record added its own.
        if (o.empty() || o.members().back().key < f.key)
            o.push_back_sorted(std::string(f.key), std::move(v));
        else
            o.insert_or_assign(std::string(f.key), std::move(v));
    }
    return true;
}

}  // namespace

bool record_write_text(const RecordDesc& d, const void* src, TextWriter& w) {
    w.begin_object();
    if (!write_members(d, src, w)) return false;
    w.end_object();
    return true;
}

bool record_to_value(const RecordDesc& d, const void* src, Value& out, Error& err) {
    Object o;
    o.members().reserve(d.fields.size());
    if (!members_to_value(d, src, o, err)) return false;
    out = Value(std::move(o));
    return true;
}

// ---- enumerations ------------------------------------------------------------

int enum_index(const EnumDesc& d, std::string_view name) {
    for (std::size_t i = 0; i < d.names.size(); ++i)
        if (d.names[i] == name) return static_cast<int>(i);
    return -1;
}

bool enum_from_value(const EnumDesc& d, int& idx, Value&& v, Error& err) {
    if (v.is_string()) {
        idx = enum_index(d, v.as_string());
        if (idx < 0) {
            err.message = unknown_variant(d, v.as_string());
            return false;
        }
        return true;
    }
    if (v.is_object()) {
        auto& o = v.as_object();
        if (o.size() != 1) {
            err.message = "invalid value: map, expected map with a single key";
            return false;
        }
        auto& m = *o.begin();
        idx = enum_index(d, m.key);
        if (idx < 0) {
            err.message = unknown_variant(d, m.key);
            return false;
        }
        if (!m.value.is_null()) {
            err.message = "invalid type: " + describe_value(m.value) + ", expected unit";
            return false;
        }
        return true;
    }
    std::string found =
        v.is_null() && current_dialect() == Dialect::Core ? std::string("unit value") : describe_value(v);
    err.message = "invalid type: " + found + ", expected string or map";
    return false;
}

bool enum_from_text(const EnumDesc& d, int& idx, Reader& r) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    // The name after its opening quote; an unknown one fails at its closing quote.
    auto read_name = [&] {
        std::string scratch;
        std::string_view name;
        r.eat();
        if (!r.parse_str_view(name, scratch)) return false;
        idx = enum_index(d, name);
        if (idx >= 0) return true;
        r.fail_custom(unknown_variant(d, name));
        r.fix_position();
        return false;
    };
    if (c == '"') return read_name();
    if (c != '{') return r.fail_peek("expected value");
    if (!r.enter()) return false;
    r.eat();
    c = r.skip_ws();
    if (c == '}') return r.fail_peek("expected value");
    if (c < 0) return r.fail_peek("EOF while parsing an object");
    if (c != '"') return r.fail_peek("key must be a string");
    if (!read_name() || !r.parse_object_colon()) return false;
    c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == 'n') {
        r.eat();
        if (!r.parse_ident("ull")) return false;
    } else {
        return r.peek_invalid_type("unit");
    }
    r.leave();
    c = r.skip_ws();
    if (c == '}') {
        r.eat();
        return true;
    }
    if (c < 0) return r.fail_at("EOF while parsing an object");
    return r.fail_at("expected value");
}

bool enum_map_from_value(void* dst, Value&& v, Error& err, const EnumDesc& keys, const KindOps& elem,
                         void* (*slot)(void* map, std::string&& key)) {
    if (!v.is_object()) {
        err.message = "invalid type: " + describe_value(v) + ", expected a map";
        return false;
    }
    for (auto& m : v.as_object()) {
        if (enum_index(keys, m.key) < 0) {
            err.message = unknown_variant(keys, m.key);
            return false;
        }
        if (!elem.from_value(slot(dst, std::move(m.key)), std::move(m.value), err)) return false;
    }
    return true;
}

bool enum_map_from_text(void* dst, Reader& r, const EnumDesc& keys, const KindOps& elem,
                        void* (*slot)(void* map, std::string&& key)) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{') return r.peek_invalid_type("a map");
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = true;
    while (true) {
        int h = r.map_has_next(first);
        if (h <= 0) {
            ok = h == 0;
            break;
        }
        r.eat();
        std::string key;
        if (!r.parse_str(key)) {
            ok = false;
            break;
        }
        if (enum_index(keys, key) < 0) {
            ok = r.fail_custom(unknown_variant(keys, key));
            break;
        }
        if (!r.parse_object_colon() || !elem.from_text(slot(dst, std::move(key)), r)) {
            ok = false;
            break;
        }
    }
    r.leave();
    return r.close_after(ok, false);
}

bool enum_write_text(const EnumDesc& d, int idx, TextWriter& w) {
    std::string_view n = d.names[static_cast<std::size_t>(idx)];
    char* p = w.need(n.size() + 2);
    p[0] = '"';
    std::memcpy(p + 1, n.data(), n.size());
    p[n.size() + 1] = '"';
    w.advance(n.size() + 2);
    return true;
}

// ---- whole documents ----------------------------------------------------------

namespace detail {

bool text_read(const KindOps& ops, void* dst, std::string_view input, bool bytes, Error& err) {
    Reader r(input, bytes);
    if (!ops.from_text(dst, r) || !r.end()) {
        err = std::move(r.error());
        return false;
    }
    return true;
}

bool option_text_read(const KindOps& ops, void* dst, std::string_view input, bool& is_null, Error& err) {
    Reader r(input, false);
    bool ok;
    if (r.skip_ws() == 'n') {
        r.eat();
        ok = r.parse_ident("ull");
        is_null = true;
    } else {
        ok = ops.from_text(dst, r);
        is_null = false;
    }
    if (!ok || !r.end()) {
        err = std::move(r.error());
        return false;
    }
    return true;
}

bool text_write(const KindOps& ops, const void* src, std::string& out, bool pretty, std::string_view indent,
                Error& err) {
    // Documents written in a row tend to be alike in size: start from the last.
    thread_local std::size_t last_sizes[2] = {0, 0};
    std::size_t& last_size = last_sizes[pretty ? 1 : 0];
    if (out.empty() && last_size > out.capacity()) out.reserve(last_size + last_size / 8);
    TextWriter w(out, pretty, indent);
    if (!ops.write_text(src, w)) {
        err = std::move(w.err);
        return false;
    }
    w.finish();
    last_size = out.size();
    return true;
}

}  // namespace detail

Result<Value> parse(std::string_view text) {
    Reader r(text, false);
    Value v;
    if (!r.parse_value(v) || !r.end()) return std::unexpected(std::move(r.error()));
    return v;
}

Result<Value> parse_bytes(std::string_view bytes) {
    Reader r(bytes, true);
    Value v;
    if (!r.parse_value(v) || !r.end()) return std::unexpected(std::move(r.error()));
    return v;
}

}  // namespace json
