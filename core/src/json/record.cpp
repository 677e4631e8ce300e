// The generic record and enumeration engine: one implementation of every
// reading and writing rule, driven by the declarations' tables.
#include "json/record.hpp"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cassert>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

#include "json/reader.hpp"
#include "json/simd.hpp"
#include "json/u64_map.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"

namespace json {

namespace {
constexpr std::size_t kMaxFields = 256;
}  // namespace

struct RecordDescImpl {
    std::string expecting;      // "struct X"
    std::string with_elements;  // "struct X with N elements"
    std::string names_list;     // "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
    std::vector<std::string> quoted;      // "\"key\"" per field
    // Per field, its key, closing quote and colon as they stand in a text
    // when the key needs no escape and is UTF-8 (else empty): such a key is
    // matched where it is expected without scanning for the string's end.
    std::vector<std::string> plain_tails;
    std::vector<std::uint16_t> by_name;   // field indices in ascending key order
    int flatten = -1;                     // index of the flattened member, if any
    std::bitset<kMaxFields> required;     // fields that may not be absent (the flattened one aside)
    std::uint64_t required_few = 0;       // the same for a record of at most 64 fields
};

namespace {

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
    return a.size() == b.size() && simd::same_bytes(a.data(), b.data(), a.size());
}

// Index of the field named key, or -1.
[[gnu::noinline]] int lookup_any(const RecordDesc& d, std::string_view key) {
    const auto& fs = d.fields;
    for (std::size_t i = 0; i < fs.size(); ++i) {
        if (same_key(fs[i].key, key)) return static_cast<int>(i);
    }
    return -1;
}

// The same; `hint` is tried first (members usually come in declaration order).
inline int lookup(const RecordDesc& d, std::string_view key, std::size_t hint) {
    const auto& fs = d.fields;
    if (hint < fs.size() && same_key(fs[hint].key, key)) [[likely]] return static_cast<int>(hint);
    return lookup_any(d, key);
}

// A name read from bytes that are not UTF-8 is shown as text all the same.
std::string unknown_field(const RecordDesc& d, std::string_view key) {
    const std::string name = utf8::valid(key) ? std::string(key) : utf8::lossy(key);
    if (d.fields.empty()) return "unknown field `" + name + "`, there are no fields";
    return "unknown field `" + name + "`, expected " + d.impl->names_list;
}

std::string invalid_length(std::size_t i, std::string_view expected) {
    return "invalid length " + std::to_string(i) + ", expected " + std::string(expected);
}

std::string unknown_variant(const EnumDesc& d, std::string_view name) {
    if (d.names.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
    return "unknown variant `" + std::string(name) + "`, expected " + one_of(d.names);
}

}  // namespace

RecordDesc make_record_desc(std::string_view name, Unknown unknown, std::span<const FieldDesc> fields,
                            std::string_view expecting) {
    assert(fields.size() <= kMaxFields);
    auto* impl = new RecordDescImpl();  // lives as long as the program, like the table
    if (!expecting.empty()) {
        impl->expecting = std::string(expecting);
        impl->with_elements = impl->expecting;
    } else {
        impl->expecting = "struct " + std::string(name);
        impl->with_elements = impl->expecting + " with " + std::to_string(fields.size()) +
                              (fields.size() == 1 ? " element" : " elements");
    }
    std::vector<std::string_view> names;
    for (const auto& f : fields) {
        names.push_back(f.key);
        std::string q;
        write_escaped(q, f.key);
        impl->quoted.push_back(std::move(q));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string_view q = impl->quoted[i];
        const bool plain = q.size() == fields[i].key.size() + 2 && utf8::valid(fields[i].key);
        impl->plain_tails.push_back(plain ? std::string(q.substr(1)) + ':' : std::string());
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
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!may_be_absent(fields[i]) && static_cast<int>(i) != impl->flatten) impl->required.set(i);
    }
    if (fields.size() <= 64) impl->required_few = impl->required.to_ullong();
    return RecordDesc{name, unknown, fields, impl};
}


namespace {
thread_local Dialect g_dialect = Dialect::Core;
// Set while buffered content of a tagged enumeration is read: there a unit
// variant given as a one-key object may carry {} as well as null.
thread_local bool g_content = false;
struct ContentScope {
    bool saved = g_content;
    ContentScope() { g_content = true; }
    ~ContentScope() { g_content = saved; }
};
}  // namespace

Dialect current_dialect() { return g_dialect; }
bool reading_buffered_content() { return g_content; }

static bool refuses_unknown(Unknown u) {
    return u == Unknown::Refuse || (u == Unknown::DesktopRefuse && g_dialect == Dialect::Desktop);
}
DialectScope::DialectScope(Dialect d) : saved_(g_dialect) { g_dialect = d; }
DialectScope::~DialectScope() { g_dialect = saved_; }

namespace {

// The members of an object whose opening brace was consumed: for each, its
// key is read and handed to `member`, which reads the colon and the value.
// True at the closing brace (not consumed); false at the first fault.
template <class F>
bool each_member(Reader& r, F&& member) {
    std::string scratch;
    bool first = true;
    while (true) {
        int h = r.map_has_next(first);
        if (h <= 0) return h == 0;
        r.eat();
        const std::string_view key = r.str_view(scratch);
        if (!key.data() || !member(key)) return false;
    }
}

// Content held as a value until its record is known: a key repeated in any
// of its objects is kept, so that record refuses it as it would from text.
bool parse_buffered(Reader& r, Value& out) {
    bool was = r.keep_repeated_keys(true);
    bool ok = r.parse_value(out);
    r.keep_repeated_keys(was);
    return ok;
}

}  // namespace

// ---- records from an in-memory value ----------------------------------------

namespace {

// A record's declared fields from buffered members, in their order: a repeat
// is a duplicate and a field that may not be absent must be there; a member
// it does not declare is refused, or dropped when `refuse_unknown` is false.
bool fields_from_members(const RecordDesc& d, void* dst, std::vector<Member>& members, bool refuse_unknown,
                         Error& err) {
    const auto& fs = d.fields;
    std::bitset<kMaxFields> seen;
    for (auto& m : members) {
        int idx = lookup(d, m.key, 0);
        if (idx < 0) {
            if (refuse_unknown) {
                err.message = unknown_field(d, m.key);
                return false;
            }
            continue;
        }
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

// A flattened record read from the members its enclosing record left over: it
// takes the ones it declares and drops the rest.
bool flattened_from_members(const RecordDesc& d, void* dst, std::vector<Member>& members, Error& err) {
    ContentScope content;
    return fields_from_members(d, dst, members, false, err);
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
                else if (refuses_unknown(d.unknown)) {
                    err.message = unknown_field(d, key);
                    return false;
                }
                continue;
            }
            const FieldDesc& f = fs[static_cast<std::size_t>(idx)];
            // Only buffered content repeats a key; its occurrences stand side by side.
            if (seen.test(static_cast<std::size_t>(idx))) {
                err.message = "duplicate field `" + m.key + "`";
                return false;
            }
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
            // Buffered content counts what it holds; a JSON value asks for fewer.
            err.message = g_content ? invalid_length(a.size(), std::to_string(fs.size()) +
                                                                   (fs.size() == 1 ? " element" : " elements") +
                                                                   " in sequence")
                                    : invalid_length(a.size(), "fewer elements in array");
            return false;
        }
        return true;
    }
    err.message = "invalid type: " + describe_value(v) + ", expected " + d.impl->expecting;
    return false;
}

// ---- records straight from text ---------------------------------------------

namespace {

// Members of a flattened record met while its enclosing record is read from
// text: read straight into the flattened record when they read cleanly; a
// fault of theirs is kept (the first one in member order) and reported only
// after the enclosing record's own members are complete.
struct FlatText {
    const RecordDesc* desc = nullptr;
    void* dst = nullptr;
    std::bitset<kMaxFields> seen;
    std::optional<std::string> fault;
    std::size_t hint = 0;

    bool member(std::string_view key, Reader& r) {
        int idx = lookup(*desc, key, hint);
        if (idx < 0) {
            Value dropped;  // validated and counted in depth, then dropped
            return r.parse_value(dropped);
        }
        auto i = static_cast<std::size_t>(idx);
        const FieldDesc& f = desc->fields[i];
        if (seen.test(i)) {
            if (!fault) fault = "duplicate field `" + std::string(key) + "`";
            Value dropped;
            return r.parse_value(dropped);
        }
        seen.set(i);
        hint = i + 1;
        auto at = r.mark();
        if (f.ops->from_text(field_ptr(dst, f), r)) return true;
        // Read it again whole: a syntax fault stands, a fault of the value's
        // kind is judged as buffered content and kept for later.
        r.rewind(at);
        Value v;
        if (!parse_buffered(r, v)) return false;
        if (!fault) {
            ContentScope content;
            Error err;
            if (!f.ops->from_value(field_ptr(dst, f), std::move(v), err)) fault = std::move(err.message);
        }
        return true;
    }

    bool finish(Reader& r) {
        if (fault) return r.fail_custom(std::move(*fault));
        for (std::size_t i = 0; i < desc->fields.size(); ++i) {
            if (!seen.test(i) && !may_be_absent(desc->fields[i]))
                return r.fail_custom("missing field `" + std::string(desc->fields[i].key) + "`");
        }
        return true;
    }
};

// The first field the record requires that is not in `seen`, as a refusal.
template <class Seen>
bool missing_field(const RecordDesc& d, const Seen& seen, Reader& r) {
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
        if (d.impl->required.test(i) && !seen.test(i))
            return r.fail_custom("missing field `" + std::string(d.fields[i].key) + "`");
    }
    return true;
}

// A record with a flattened member: the members it does not declare go to
// that member's record.
[[gnu::noinline]] bool visit_flattened_map_text(const RecordDesc& d, void* dst, Reader& r) {
    const auto& fs = d.fields;
    const int flat = d.impl->flatten;
    std::bitset<kMaxFields> seen;
    FlatText flattened;
    if (flat >= 0) {
        const FieldDesc& f = fs[static_cast<std::size_t>(flat)];
        flattened.desc = &f.ops->record();
        flattened.dst = field_ptr(dst, f);
    }
    std::size_t hint = 0;
    bool ok = each_member(r, [&](std::string_view key) {
        int idx = lookup(d, key, hint);
        if (idx == flat && flat >= 0) idx = -1;
        if (idx < 0) {
            if (flat >= 0) return r.parse_object_colon() && flattened.member(key, r);
            if (refuses_unknown(d.unknown)) return r.fail_custom(unknown_field(d, key));
            return r.parse_object_colon() && r.ignore_value();
        }
        auto i = static_cast<std::size_t>(idx);
        if (seen.test(i)) return r.fail_custom("duplicate field `" + std::string(key) + "`");
        seen.set(i);
        hint = i + 1;
        return r.parse_object_colon() && fs[i].ops->from_text(field_ptr(dst, fs[i]), r);
    });
    if (!ok) return false;
    if ((d.impl->required & ~seen).any() && !missing_field(d, seen, r)) return false;
    if (flat >= 0) return flattened.finish(r);
    return true;
}

// The fields of a record of at most 64 fields met so far, in one word.
struct FewSeen {
    std::uint64_t bits = 0;
    bool test(std::size_t i) const { return (bits >> i) & 1; }
    void set(std::size_t i) { bits |= std::uint64_t(1) << i; }
    bool has_all_required(const RecordDescImpl& impl) const { return (impl.required_few & ~bits) == 0; }
};
// The same for any number of fields.
struct ManySeen {
    std::bitset<kMaxFields> bits;
    bool test(std::size_t i) const { return bits[i]; }
    void set(std::size_t i) { bits[i] = true; }
    bool has_all_required(const RecordDescImpl& impl) const { return (impl.required & ~bits).none(); }
};

// each_member's loop for a record: the key of the field expected next (the
// one after the last, as texts this layer writes have them) with its colon
// right after it is taken as it stands; any other key is read and looked up.
template <class Seen>
bool visit_fields_text(const RecordDesc& d, void* dst, Reader& r) {
    const auto& fs = d.fields;
    Seen seen;
    std::string scratch;
    std::size_t hint = 0;
    bool first = true;
    while (true) {
        const int h = r.map_has_next(first);
        if (h <= 0) {
            if (h < 0) return false;
            break;
        }
        r.eat();
        std::string_view key;
        int idx;
        const bool colon_taken = hint < fs.size() && r.take_string(d.impl->plain_tails[hint]);
        if (colon_taken) {
            key = fs[hint].key;
            idx = static_cast<int>(hint);
        } else {
            key = r.str_view(scratch);
            if (!key.data()) return false;
            idx = lookup(d, key, hint);
        }
        if (idx < 0) {
            if (refuses_unknown(d.unknown)) return r.fail_custom(unknown_field(d, key));
            if (!r.parse_object_colon() || !r.ignore_value()) return false;
            continue;
        }
        auto i = static_cast<std::size_t>(idx);
        if (seen.test(i)) {
            // Refused where the key ends, as when it is looked up.
            if (colon_taken) r.put_back(1);
            return r.fail_custom("duplicate field `" + std::string(key) + "`");
        }
        seen.set(i);
        hint = i + 1;
        if (!colon_taken && !r.parse_object_colon()) return false;
        if (!fs[i].ops->from_text(field_ptr(dst, fs[i]), r)) return false;
    }
    return seen.has_all_required(*d.impl) || missing_field(d, seen, r);
}

bool visit_map_text(const RecordDesc& d, void* dst, Reader& r) {
    if (d.impl->flatten >= 0) return visit_flattened_map_text(d, dst, r);
    if (d.fields.size() <= 64) return visit_fields_text<FewSeen>(d, dst, r);
    return visit_fields_text<ManySeen>(d, dst, r);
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

// The empty value written in place of a blanked member, else the member.
const void* unless_blanked(const TextWriter& w, const void* member, const KindOps* ops) {
    for (const Blank& b : w.blanked)
        if (b.member == member && b.ops == ops) return b.empty;
    return member;
}

// The members of a record, without braces; a flattened member's own members
// stand in its place.
bool write_members(const RecordDesc& d, const void* src, TextWriter& w) {
    const auto& fs = d.fields;
    const auto& quoted = d.impl->quoted;
    for (std::size_t i = 0; i < fs.size(); ++i) {
        const FieldDesc& f = fs[i];
        const void* p = field_ptr(src, f);
        if (!w.blanked.empty()) p = unless_blanked(w, p, f.ops);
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

// The value-tree form's members, in name order (a record without flattened
// members: theirs stand among the others as only the tree sorts them).
bool write_members_by_name(const RecordDesc& d, const void* src, TextWriter& w) {
    for (std::uint16_t i : d.impl->by_name) {
        const FieldDesc& f = d.fields[i];
        const void* p = field_ptr(src, f);
        if (!w.blanked.empty()) p = unless_blanked(w, p, f.ops);
        if ((f.flags & skip_if_empty) && f.ops->is_empty && f.ops->is_empty(p)) continue;
        w.quoted_key(d.impl->quoted[i]);
        if (!f.ops->write_text(p, w)) return false;
    }
    return true;
}

}  // namespace

bool writes_value_form(const TextWriter& w) { return w.value_form; }

bool write_through_value(const KindOps& ops, const void* src, TextWriter& w) {
    Value v;
    Error err;
    if (!ops.to_value(src, v, err)) return w.fail(std::move(err.message));
    w.value(v);
    return true;
}

bool record_write_text(const RecordDesc& d, const void* src, TextWriter& w) {
    if (w.value_form) {
        if (d.impl->flatten >= 0) {
            Value v;
            Error err;
            if (!record_to_value(d, src, v, err)) return w.fail(std::move(err.message));
            w.value(v);
            return true;
        }
        w.begin_object();
        if (!write_members_by_name(d, src, w)) return false;
        w.end_object();
        return true;
    }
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
    if (d.names_only) {
        err.message = "invalid type: " + describe_value(v) + ", expected a string";
        return false;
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
        bool empty_map = g_content && m.value.is_object() && m.value.as_object().empty();
        if (!m.value.is_null() && !empty_map) {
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
    if (d.names_only) return r.peek_invalid_type("a string");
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
    // Placed at the byte that is not the closing brace, as every fault found
    // by looking at a byte is (serde_json places it one byte sooner).
    return r.fail_peek("expected value");
}

// ---- maps with text keys, or with enumeration names as keys ----------------------

namespace {

bool keyed_map_from_value(void* dst, Value&& v, Error& err, const EnumDesc* keys, const KindOps& elem,
                          void* (*slot)(void* map, std::string&& key)) {
    if (!v.is_object()) {
        err.message = "invalid type: " + describe_value(v) + ", expected a map";
        return false;
    }
    for (auto& m : v.as_object()) {
        if (keys && enum_index(*keys, m.key) < 0) {
            err.message = unknown_variant(*keys, m.key);
            return false;
        }
        if (!elem.from_value(slot(dst, std::move(m.key)), std::move(m.value), err)) return false;
    }
    return true;
}

// The frame every map read from text shares: an object, each member read by
// `member` from its key on.
template <class Member>
bool map_object_from_text(Reader& r, Member&& member) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{') return r.peek_invalid_type("a map");
    if (!r.enter()) return false;
    r.eat();
    bool ok = each_member(r, member);
    r.leave();
    return r.close_after(ok, false);
}

bool keyed_map_from_text(void* dst, Reader& r, const EnumDesc* keys, const KindOps& elem,
                         void* (*slot)(void* map, std::string&& key)) {
    return map_object_from_text(r, [&](std::string_view key) {
        if (keys && enum_index(*keys, key) < 0) {
            // Placed at the key's closing quote, before any blank after it.
            r.fail_custom(unknown_variant(*keys, key));
            r.fix_position();
            return false;
        }
        std::string owned(key);
        return r.parse_object_colon() && elem.from_text(slot(dst, std::move(owned)), r);
    });
}

}  // namespace

bool map_from_value(void* dst, Value&& v, Error& err, const KindOps& elem,
                    void* (*slot)(void* map, std::string&& key)) {
    return keyed_map_from_value(dst, std::move(v), err, nullptr, elem, slot);
}

bool map_from_text(void* dst, Reader& r, const KindOps& elem, void* (*slot)(void* map, std::string&& key)) {
    return keyed_map_from_text(dst, r, nullptr, elem, slot);
}

bool u64_map_key(std::string_view key, std::uint64_t& out, std::string& msg);  // kinds.cpp

bool u64_map_from_value(void* dst, Value&& v, Error& err, const KindOps& elem,
                        void* (*slot)(void* map, std::uint64_t key)) {
    if (!v.is_object()) {
        err.message = "invalid type: " + describe_value(v) + ", expected a map";
        return false;
    }
    for (auto& m : v.as_object()) {
        std::uint64_t key = 0;
        if (!u64_map_key(m.key, key, err.message)) return false;
        if (!elem.from_value(slot(dst, key), std::move(m.value), err)) return false;
    }
    return true;
}

bool u64_map_from_text(void* dst, Reader& r, const KindOps& elem, void* (*slot)(void* map, std::uint64_t key)) {
    return map_object_from_text(r, [&](std::string_view key) {
        std::uint64_t number = 0;
        std::string msg;
        if (!u64_map_key(key, number, msg)) {
            r.fail_custom(std::move(msg));
            r.fix_position();
            return false;
        }
        return r.parse_object_colon() && elem.from_text(slot(dst, number), r);
    });
}

bool enum_map_from_value(void* dst, Value&& v, Error& err, const EnumDesc& keys, const KindOps& elem,
                         void* (*slot)(void* map, std::string&& key)) {
    return keyed_map_from_value(dst, std::move(v), err, &keys, elem, slot);
}

bool enum_map_from_text(void* dst, Reader& r, const EnumDesc& keys, const KindOps& elem,
                        void* (*slot)(void* map, std::string&& key)) {
    return keyed_map_from_text(dst, r, &keys, elem, slot);
}

bool enum_write_text(const EnumDesc& d, int idx, TextWriter& w) {
    std::string_view n = d.names[static_cast<std::size_t>(idx)];
    char* p = w.need(n.size() + 2);
    p[0] = '"';
    TextWriter::copy_bytes(p + 1, n.data(), n.size());
    p[n.size() + 1] = '"';
    w.advance(n.size() + 2);
    return true;
}

// ---- tagged enumerations --------------------------------------------------------

namespace {

std::vector<std::string_view> tag_names(const TaggedDesc& d) {
    std::vector<std::string_view> n;
    for (const auto& v : d.variants) n.push_back(v.tag);
    return n;
}

int tag_index(const TaggedDesc& d, std::string_view tag) {
    for (std::size_t i = 0; i < d.variants.size(); ++i)
        if (d.variants[i].tag == tag) return static_cast<int>(i);
    return -1;
}

std::string unknown_tag(const TaggedDesc& d, std::string_view tag) {
    auto names = tag_names(d);
    return unknown_variant(EnumDesc{d.name, names}, tag);
}

std::string variant_name(const TaggedDesc& d, std::size_t i) {
    return std::string(d.name) + "::" + std::string(d.variants[i].ident);
}

// A struct variant from buffered object content, members in input order.
bool variant_from_members(const RecordDesc& rd, void* dst, std::vector<Member>& members, Error& err) {
    return fields_from_members(rd, dst, members, refuses_unknown(rd.unknown), err);
}

// A struct variant from buffered sequence content.
bool variant_from_elements(const RecordDesc& rd, const std::string& name, void* dst, Array& a, Error& err) {
    const auto& fs = rd.fields;
    for (std::size_t i = 0; i < fs.size(); ++i) {
        if (i < a.size()) {
            if (!fs[i].ops->from_value(field_ptr(dst, fs[i]), std::move(a[i]), err)) return false;
        } else if (!(fs[i].flags & defaulted)) {
            err.message = invalid_length(i, "struct variant " + name + " with " + std::to_string(fs.size()) +
                                                (fs.size() == 1 ? " element" : " elements"));
            return false;
        }
    }
    if (a.size() > fs.size()) {
        err.message = invalid_length(a.size(), std::to_string(fs.size()) + (fs.size() == 1 ? " element" : " elements") +
                                                   " in sequence");
        return false;
    }
    return true;
}

// Content given for variant i, already buffered.
bool content_from_value(const TaggedDesc& d, std::size_t i, void* slot, Value&& content, Error& err,
                        bool buffered) {
    std::optional<ContentScope> scope;
    if (buffered) scope.emplace();
    const VariantDesc& v = d.variants[i];
    if (!v.ops) {
        if (content.is_null()) return true;
        err.message = "invalid type: " + describe_value(content) + ", expected unit variant " + variant_name(d, i);
        return false;
    }
    return v.ops->from_value(slot, std::move(content), err);
}

// The tag of an internally tagged enumeration or of an array form: a string only.
int read_variant_identifier(const TaggedDesc& d, Reader& r) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value"), -1;
    if (c != '"') return r.peek_invalid_type("variant identifier"), -1;
    r.eat();
    std::string scratch;
    std::string_view tag;
    if (!r.parse_str_view(tag, scratch)) return -1;
    int idx = tag_index(d, tag);
    if (idx < 0) {
        r.fail_custom(unknown_tag(d, tag));
        r.fix_position();
    }
    return idx;
}

int variant_identifier_from_value(const TaggedDesc& d, Value& v, Error& err) {
    if (!v.is_string()) {
        err.message = "invalid type: " + describe_value(v) + ", expected variant identifier";
        return -1;
    }
    int idx = tag_index(d, v.as_string());
    if (idx < 0) err.message = unknown_tag(d, v.as_string());
    return idx;
}

bool internal_variant(const TaggedDesc& d, void* var, int idx, std::vector<Member>* members, Array* elements,
                      Error& err) {
    auto i = static_cast<std::size_t>(idx);
    void* slot = d.emplace(var, i);
    const VariantDesc& v = d.variants[i];
    ContentScope scope;
    if (!v.ops || !v.ops->record) {
        // Only struct variants stand among the tag's members.
        err.message = "invalid type: map, expected struct variant " + variant_name(d, i);
        return false;
    }
    const RecordDesc& rd = v.ops->record();
    if (members) return variant_from_members(rd, slot, *members, err);
    return variant_from_elements(rd, variant_name(d, i), slot, *elements, err);
}

}  // namespace

bool tagged_from_value(const TaggedDesc& d, void* dst, Value&& v, Error& err) {
    void* var = static_cast<char*>(dst) + d.offset;
    const std::string tag_key(d.tag_key);
    if (d.tagging == Tagging::Internal) {
        if (v.is_object()) {
            int idx = -1;
            std::vector<Member> rest;
            for (auto& m : v.as_object()) {
                if (m.key == tag_key) {
                    if (idx >= 0) {
                        err.message = "duplicate field `" + tag_key + "`";
                        return false;
                    }
                    idx = variant_identifier_from_value(d, m.value, err);
                    if (idx < 0) return false;
                } else {
                    rest.push_back(std::move(m));
                }
            }
            if (idx < 0) {
                err.message = "missing field `" + tag_key + "`";
                return false;
            }
            return internal_variant(d, var, idx, &rest, nullptr, err);
        }
        if (v.is_array()) {
            auto& a = v.as_array();
            if (a.empty()) {
                err.message = "missing field `" + tag_key + "`";
                return false;
            }
            int idx = variant_identifier_from_value(d, a[0], err);
            if (idx < 0) return false;
            Array rest(std::make_move_iterator(a.begin() + 1), std::make_move_iterator(a.end()));
            return internal_variant(d, var, idx, nullptr, &rest, err);
        }
        err.message = "invalid type: " + describe_value(v) + ", expected internally tagged enum " + std::string(d.name);
        return false;
    }
    // Adjacently tagged.
    const std::string expecting = "adjacently tagged enum " + std::string(d.name);
    if (v.is_object()) {
        auto& o = v.as_object();
        for (std::size_t i = 1; i < o.members().size(); ++i) {
            const std::string& key = o.members()[i].key;
            if (key == o.members()[i - 1].key && (key == d.tag_key || key == d.content_key)) {
                err.message = "duplicate field `" + key + "`";
                return false;
            }
        }
        Value* tag = o.find(d.tag_key);
        if (!tag) {
            err.message = "missing field `" + tag_key + "`";
            return false;
        }
        auto names = tag_names(d);
        int idx = 0;
        if (!enum_from_value(EnumDesc{d.name, names}, idx, std::move(*tag), err)) return false;
        auto i = static_cast<std::size_t>(idx);
        void* slot = d.emplace(var, i);
        Value* content = o.find(d.content_key);
        if (!content) {
            if (!d.variants[i].ops) return true;
            err.message = "missing field `" + std::string(d.content_key) + "`";
            return false;
        }
        // Members come in key order: content met before its tag was buffered.
        return content_from_value(d, i, slot, std::move(*content), err, d.content_key < d.tag_key);
    }
    if (v.is_array()) {
        auto& a = v.as_array();
        if (a.empty()) {
            err.message = invalid_length(0, expecting);
            return false;
        }
        int idx = variant_identifier_from_value(d, a[0], err);
        if (idx < 0) return false;
        if (a.size() < 2) {
            err.message = invalid_length(1, expecting);
            return false;
        }
        auto i = static_cast<std::size_t>(idx);
        if (!content_from_value(d, i, d.emplace(var, i), std::move(a[1]), err, false)) return false;
        if (a.size() > 2) {
            err.message = invalid_length(a.size(), "fewer elements in array");
            return false;
        }
        return true;
    }
    err.message = "invalid type: " + describe_value(v) + ", expected " + expecting;
    return false;
}

namespace {

bool internal_from_text(const TaggedDesc& d, void* var, Reader& r) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    const std::string tag_key(d.tag_key);
    int idx = -1;
    Error err;
    if (c == '{') {
        if (!r.enter()) return false;
        r.eat();
        std::vector<Member> rest;
        bool ok = each_member(r, [&](std::string_view key) {
            if (key == d.tag_key) {
                if (idx >= 0) return r.fail_custom("duplicate field `" + tag_key + "`");
                return r.parse_object_colon() && (idx = read_variant_identifier(d, r)) >= 0;
            }
            Member& m = rest.emplace_back();
            m.key.assign(key);
            return r.parse_object_colon() && parse_buffered(r, m.value);
        });
        if (ok && idx < 0) ok = r.fail_custom("missing field `" + tag_key + "`");
        r.leave();
        if (!r.close_after(ok, false)) return false;
        // Content errors come after the object closed: the enclosing reader places them.
        if (!internal_variant(d, var, idx, &rest, nullptr, err)) return r.fail_custom(std::move(err.message));
        return true;
    }
    if (c == '[') {
        if (!r.enter()) return false;
        r.eat();
        Array rest;
        bool first = true;
        bool ok = true;
        int h = r.seq_has_next(first);
        if (h < 0) ok = false;
        else if (h == 0) ok = r.fail_custom("missing field `" + tag_key + "`");
        else ok = (idx = read_variant_identifier(d, r)) >= 0;
        while (ok) {
            h = r.seq_has_next(first);
            if (h <= 0) {
                ok = h == 0;
                break;
            }
            ok = parse_buffered(r, rest.emplace_back());
        }
        r.leave();
        if (!r.close_after(ok, true)) return false;
        if (!internal_variant(d, var, idx, nullptr, &rest, err)) return r.fail_custom(std::move(err.message));
        return true;
    }
    return r.peek_invalid_type("internally tagged enum " + std::string(d.name));
}

// Content read straight from the text, the tag already known.
bool content_from_text(const TaggedDesc& d, std::size_t i, void* slot, Reader& r) {
    const VariantDesc& v = d.variants[i];
    if (v.ops) return v.ops->from_text(slot, r);
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == 'n') {
        r.eat();
        return r.parse_ident("ull");
    }
    if (c == '{' || c == '[') {
        // The container is opened before it is refused; the error is placed
        // where its close was attempted.
        if (!r.enter()) return false;
        r.eat();
        r.fail_custom(std::string("invalid type: ") + (c == '{' ? "map" : "sequence") + ", expected unit variant " +
                      variant_name(d, i));
        r.leave();
        return r.close_after(false, c == '[');
    }
    return r.peek_invalid_type("unit variant " + variant_name(d, i));
}

// Whether the value ahead repeats a key in any of its objects. A held value
// keeps each key once, so a repeat has to be seen in the text itself.
bool value_repeats_a_key(Reader& r, bool& repeats) {
    int c = r.skip_ws();
    if (c != '{' && c != '[') return r.ignore_value();
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    std::set<std::string, std::less<>> keys;
    std::string scratch;
    while (true) {
        int h = c == '{' ? r.map_has_next(first) : r.seq_has_next(first);
        if (h < 0) return false;
        if (h == 0) break;
        if (c == '{') {
            r.eat();
            std::string_view key;
            if (!r.parse_str_view(key, scratch)) return false;
            if (!keys.emplace(key).second) repeats = true;
            if (!r.parse_object_colon()) return false;
        }
        if (!value_repeats_a_key(r, repeats)) return false;
    }
    r.leave();
    return c == '{' ? r.end_map() : r.end_seq();
}

bool adjacent_from_text(const TaggedDesc& d, void* var, Reader& r) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    const std::string expecting = "adjacently tagged enum " + std::string(d.name);
    if (c == '{') {
        if (!r.enter()) return false;
        r.eat();
        auto names = tag_names(d);
        const EnumDesc tags{d.name, names};
        int idx = -1;
        bool have_content = false;
        std::optional<Value> kept;  // content given before the tag
        Reader::Mark kept_at = r.mark();
        bool kept_repeats = false;
        bool ok = each_member(r, [&](std::string_view key) {
            if (key == d.tag_key) {
                if (idx >= 0) return r.fail_custom("duplicate field `" + std::string(d.tag_key) + "`");
                if (!r.parse_object_colon() || !enum_from_text(tags, idx, r)) return false;
                auto i = static_cast<std::size_t>(idx);
                void* slot = d.emplace(var, i);
                if (!kept) return true;
                if (kept_repeats) {
                    // Read the content's text again: a member given twice is
                    // refused as it would be after the tag.
                    const Reader::Mark here = r.mark();
                    r.rewind(kept_at);
                    std::string duplicate;
                    if (!content_from_text(d, i, slot, r) && r.error().message.starts_with("duplicate field `"))
                        duplicate = r.error().message;
                    r.rewind(here);
                    if (!duplicate.empty()) return r.fail_custom(std::move(duplicate));
                    slot = d.emplace(var, i);
                }
                Error err;
                bool read = content_from_value(d, i, slot, std::move(*kept), err, true);
                kept.reset();
                return read || r.fail_custom(std::move(err.message));
            }
            if (key == d.content_key) {
                if (have_content) return r.fail_custom("duplicate field `" + std::string(d.content_key) + "`");
                have_content = true;
                if (!r.parse_object_colon()) return false;
                if (idx < 0) {
                    kept_at = r.mark();
                    // A text that does not parse fails below, with parse_value's own error.
                    if (!value_repeats_a_key(r, kept_repeats)) kept_repeats = false;
                    r.rewind(kept_at);
                    // Kept as buffered content, a key given twice included: an
                    // enumeration's one-key object that names its key twice
                    // holds two members, as a kept value does.
                    return parse_buffered(r, kept.emplace());
                }
                auto i = static_cast<std::size_t>(idx);
                return content_from_text(d, i, d.emplace(var, i), r);
            }
            return r.parse_object_colon() && r.ignore_value();
        });
        if (ok && idx < 0) ok = r.fail_custom("missing field `" + std::string(d.tag_key) + "`");
        if (ok && !have_content && d.variants[static_cast<std::size_t>(idx)].ops)
            ok = r.fail_custom("missing field `" + std::string(d.content_key) + "`");
        r.leave();
        return r.close_after(ok, false);
    }
    if (c == '[') {
        if (!r.enter()) return false;
        r.eat();
        bool first = true;
        bool ok = true;
        int idx = -1;
        int h = r.seq_has_next(first);
        if (h < 0) ok = false;
        else if (h == 0) ok = r.fail_custom(invalid_length(0, expecting));
        else ok = (idx = read_variant_identifier(d, r)) >= 0;
        if (ok) {
            h = r.seq_has_next(first);
            if (h < 0) ok = false;
            else if (h == 0) ok = r.fail_custom(invalid_length(1, expecting));
            else {
                auto i = static_cast<std::size_t>(idx);
                ok = content_from_text(d, i, d.emplace(var, i), r);
            }
        }
        r.leave();
        return r.close_after(ok, true);
    }
    return r.peek_invalid_type(expecting);
}

}  // namespace

bool tagged_from_text(const TaggedDesc& d, void* dst, Reader& r) {
    void* var = static_cast<char*>(dst) + d.offset;
    return d.tagging == Tagging::Internal ? internal_from_text(d, var, r) : adjacent_from_text(d, var, r);
}

bool tagged_write_text(const TaggedDesc& d, const void* src, TextWriter& w) {
    if (w.value_form) {  // the tag sorts among the members
        Value v;
        Error err;
        if (!tagged_to_value(d, src, v, err)) return w.fail(std::move(err.message));
        w.value(v);
        return true;
    }
    const void* var = static_cast<const char*>(src) + d.offset;
    std::size_t i = d.index(var);
    const VariantDesc& v = d.variants[i];
    w.begin_object();
    w.key(d.tag_key);
    w.string(v.tag);
    if (d.tagging == Tagging::Internal) {
        if (v.ops && v.ops->record && !write_members(v.ops->record(), d.get(var), w)) return false;
    } else if (v.ops) {
        w.key(d.content_key);
        if (!v.ops->write_text(d.get(var), w)) return false;
    }
    w.end_object();
    return true;
}

bool tagged_to_value(const TaggedDesc& d, const void* src, Value& out, Error& err) {
    const void* var = static_cast<const char*>(src) + d.offset;
    std::size_t i = d.index(var);
    const VariantDesc& v = d.variants[i];
    Object o;
    if (d.tagging == Tagging::Internal) {
        if (v.ops && v.ops->record && !members_to_value(v.ops->record(), d.get(var), o, err)) return false;
    } else if (v.ops) {
        Value content;
        if (!v.ops->to_value(d.get(var), content, err)) return false;
        o.insert_or_assign(std::string(d.content_key), std::move(content));
    }
    o.insert_or_assign(std::string(d.tag_key), Value(v.tag));
    out = Value(std::move(o));
    return true;
}

// ---- whole documents ----------------------------------------------------------

namespace detail {

bool text_read(const KindOps& ops, void* dst, std::string_view input, bool bytes, Nesting nesting, Error& err) {
    Reader r(input, bytes);
    r.set_nesting(nesting);
    if ((!bytes && !r.require_utf8()) || !ops.from_text(dst, r) || !r.end()) {
        err = std::move(r.error());
        return false;
    }
    return true;
}

bool option_text_read(const KindOps& ops, void* dst, std::string_view input, bool& is_null, Nesting nesting,
                      Error& err) {
    Reader r(input, false);
    r.set_nesting(nesting);
    if (!r.require_utf8()) {
        err = std::move(r.error());
        return false;
    }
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
                Error& err, std::span<const Blank> blanked) {
    // Documents written in a row tend to be alike in size: start from the last.
    thread_local std::size_t last_sizes[2] = {0, 0};
    // A thread's first document has no size of its own; should it prove
    // large, the last large one any thread wrote is the better guess.
    static std::atomic<std::size_t> last_large_sizes[2];
    std::size_t& last_size = last_sizes[pretty ? 1 : 0];
    std::atomic<std::size_t>& last_large_size = last_large_sizes[pretty ? 1 : 0];
    if (out.empty() && last_size > out.capacity()) reserve_text(out, last_size + last_size / 8);
    TextWriter w(out, pretty, indent);
    w.blanked = blanked;
    if (last_size == 0) {
        const std::size_t large = last_large_size.load(std::memory_order_relaxed);
        w.expect_if_large(large + large / 8);
    }
    if (!ops.write_text(src, w)) {
        err = std::move(w.err);
        return false;
    }
    w.finish();
    last_size = out.size();
    if (last_size >= TextWriter::LARGE_TEXT_BYTES) last_large_size.store(last_size, std::memory_order_relaxed);
    return true;
}

bool sink_write(const KindOps& ops, const void* src, TextSink& sink, bool pretty, std::string_view indent,
                Error& err, std::span<const Blank> blanked, bool value_form) {
    TextWriter w(sink, pretty, indent);
    w.blanked = blanked;
    w.value_form = value_form;
    if (!ops.write_text(src, w)) {
        err = std::move(w.err);
        return false;
    }
    w.finish();
    return true;
}

}  // namespace detail

Result<Value> parse(std::string_view text) {
    Reader r(text, false);
    Value v;
    if (!r.require_utf8() || !r.parse_value(v) || !r.end()) return std::unexpected(std::move(r.error()));
    return v;
}

Result<Value> parse_bytes(std::string_view bytes) {
    Reader r(bytes, true);
    Value v;
    if (!r.parse_value(v) || !r.end()) return std::unexpected(std::move(r.error()));
    return v;
}

Result<Value> parse_strict(std::string_view bytes) {
    Reader r(bytes, true);
    r.deny_duplicate_keys();
    Value v;
    if (!r.parse_value(v) || !r.end()) return std::unexpected(std::move(r.error()));
    return v;
}

}  // namespace json
