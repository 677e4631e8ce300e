// The record engine. A record is a plain struct declared once with its fields
// (declaration order, JSON key, presence) and its policy for unrecognised keys;
// from that declaration alone come its object and array readers over an
// in-memory value, its strict text and byte readers, and its compact, pretty
// and value-tree writers. Enumerations likewise are declared once.
//
// Declaring a record:
//
//   // header, in the record's namespace
//   struct ClosureRecord { ClosureId closure_id; ...; std::optional<HumanAcceptanceRecord> human_acceptance; ... };
//   JSON_RECORD(ClosureRecord);
//
//   // one .cpp, same namespace
//   JSON_RECORD_DEF(ClosureRecord, json::Unknown::Skip,
//       JSON_F(closure_id), ..., JSON_F(human_acceptance, json::defaulted), ...);
//
// Presence follows the C++ type: std::optional<X> (and json::Value) accept
// null and may be absent from the object form; everything else is required
// unless flagged json::defaulted, in which case an absent member (object form)
// or a missing tail element (array form) keeps the struct's default member
// initializer. json::skip_if_none leaves an empty optional out when writing.
//
// Declaring an enumeration (header; the list is the one source of names):
//
//   #define CLOSURE_DISPOSITION(X) X(Closed, "CLOSED") X(Rejected, "REJECTED") ...
//   JSON_ENUM(ClosureDisposition, CLOSURE_DISPOSITION)
//   // and in one .cpp:  JSON_ENUM_DEF(ClosureDisposition, CLOSURE_DISPOSITION)
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/nesting.hpp"
#include "json/value.hpp"

namespace json {

class Reader;
class TextWriter;
class TextSink;

// What a reader does with a member its record does not name. DesktopRefuse
// skips it for the core's readers and refuses it for the desktop's: a record
// both read, which the desktop reads more strictly.
enum class Unknown : std::uint8_t { Skip, Refuse, DesktopRefuse };

// The two families of readers differ in one text: an enumeration given null
// from an in-memory value is "unit value" for the core's domain readers and
// "null" for the desktop application's readers.
enum class Dialect : std::uint8_t { Core, Desktop };
Dialect current_dialect();
class DialectScope {
public:
    explicit DialectScope(Dialect d);
    ~DialectScope();
    DialectScope(const DialectScope&) = delete;
    DialectScope& operator=(const DialectScope&) = delete;

private:
    Dialect saved_;
};

// Per-kind operations. Readers consume their input; text readers and writers
// keep their error in the Reader / TextWriter.
struct KindOps {
    bool (*from_value)(void* dst, Value&& v, Error& err);
    bool (*from_text)(void* dst, Reader& r);
    bool (*write_text)(const void* src, TextWriter& w);
    bool (*to_value)(const void* src, Value& out, Error& err);
    // Nothing to write: an empty optional or an empty container (null otherwise).
    bool (*is_empty)(const void* src);
    // Records only: the record's table (flattened members need it).
    const struct RecordDesc& (*record)() = nullptr;
};

inline constexpr std::uint8_t required = 0;
inline constexpr std::uint8_t defaulted = 1;
inline constexpr std::uint8_t skip_if_none = 2;   // left out when the optional has no value
inline constexpr std::uint8_t skip_if_empty = 2;  // left out when the container is empty
inline constexpr std::uint8_t optional_type = 4;  // set by field<T>() for std::optional<T>
// A record member whose fields stand in the enclosing object: it takes, of the
// members the enclosing record does not declare, those it declares itself, and
// the rest are dropped. A record with such a member has no array form.
inline constexpr std::uint8_t flatten = 8;
// An optional member whose key must be present (its value may still be null).
inline constexpr std::uint8_t key_required = 16;

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

struct FieldDesc {
    std::string_view key;
    std::uint32_t offset;
    std::uint8_t flags;
    const KindOps* ops;
};

struct RecordDescImpl;  // derived lookup data, built once
struct RecordDesc {
    std::string_view name;  // bare type name: "ClosureRecord"
    Unknown unknown;
    std::span<const FieldDesc> fields;
    const RecordDescImpl* impl;
};

struct EnumDesc {
    std::string_view name;
    std::span<const std::string_view> names;  // declaration order
    bool names_only = false;                  // a JSON string only, no one-member object
};

// `expecting` replaces "struct <name>" (and its element count) in refusals.
RecordDesc make_record_desc(std::string_view name, Unknown unknown, std::span<const FieldDesc> fields,
                            std::string_view expecting = {});

// ---- engine entry points (record.cpp) -------------------------------------
bool record_from_value(const RecordDesc& d, void* dst, Value&& v, Error& err);
bool record_from_text(const RecordDesc& d, void* dst, Reader& r);
bool record_write_text(const RecordDesc& d, const void* src, TextWriter& w);
bool record_to_value(const RecordDesc& d, const void* src, Value& out, Error& err);
// Whether the writer writes the value-tree form (TextWriter::value_form), and
// the text of a kind's value tree, for what only the tree orders.
bool writes_value_form(const TextWriter& w);
bool write_through_value(const KindOps& ops, const void* src, TextWriter& w);
// True while buffered content is read, where an object may repeat a key.
bool reading_buffered_content();
// Unsigned position of a variant name; -1 when unknown.
int enum_index(const EnumDesc& d, std::string_view name);
bool enum_from_value(const EnumDesc& d, int& idx, Value&& v, Error& err);
bool enum_from_text(const EnumDesc& d, int& idx, Reader& r);
bool enum_write_text(const EnumDesc& d, int idx, TextWriter& w);

// ---- built-in kinds (kinds.cpp) --------------------------------------------
extern const KindOps string_ops;
extern const KindOps path_ops;
extern const KindOps bool_ops;
extern const KindOps u8_ops, u16_ops, u32_ops, u64_ops, usize_ops;
extern const KindOps i8_ops, i16_ops, i32_ops, i64_ops;
extern const KindOps u128_ops;  // its own text rules: digits only
extern const KindOps f64_ops;
extern const KindOps value_ops;  // any JSON value

// Sequence / map plumbing shared by the container templates.
bool seq_from_value(void* dst, Value&& v, Error& err, const KindOps& elem, void* (*emplace)(void*));
bool seq_from_text(void* dst, Reader& r, const KindOps& elem, void* (*emplace)(void*));
bool map_from_value(void* dst, Value&& v, Error& err, const KindOps& elem,
                    void* (*slot)(void* map, std::string&& key));
bool map_from_text(void* dst, Reader& r, const KindOps& elem, void* (*slot)(void* map, std::string&& key));
bool optional_from_text_is_null(Reader& r, bool& is_null);
// Maps keyed by enumeration names: an unknown name fails as an unknown variant.
bool enum_map_from_value(void* dst, Value&& v, Error& err, const EnumDesc& keys, const KindOps& elem,
                         void* (*slot)(void* map, std::string&& key));
bool enum_map_from_text(void* dst, Reader& r, const EnumDesc& keys, const KindOps& elem,
                        void* (*slot)(void* map, std::string&& key));
// Writers of containers: begin, element separators, end.
void write_seq_begin(TextWriter& w);
void write_seq_elem(TextWriter& w);
void write_seq_end(TextWriter& w, bool had);
void write_map_key(TextWriter& w, std::string_view key);
void write_map_begin(TextWriter& w);
void write_map_end(TextWriter& w, bool had);
void write_null(TextWriter& w);

// Identifier types: one text, written and read as a plain string.
template <class Tag>
struct Id {
    std::string value;
    Id() = default;
    explicit Id(std::string v) : value(std::move(v)) {}
    const std::string& str() const { return value; }
    friend auto operator<=>(const Id&, const Id&) = default;
    friend bool operator==(const Id&, const Id&) = default;
};

template <class T>
struct Ops;

template <class T>
concept HasAdlOps = requires(const T* p) { { json_ops(p) } -> std::same_as<const KindOps&>; };

template <class T>
const KindOps* ops_of() {
    if constexpr (HasAdlOps<T>) return &json_ops(static_cast<const T*>(nullptr));
    else return &Ops<T>::ops;
}

// Built-in kinds.
template <> struct Ops<std::string> { static constexpr const KindOps& ops = string_ops; };
template <> struct Ops<std::filesystem::path> { static constexpr const KindOps& ops = path_ops; };
template <> struct Ops<bool> { static constexpr const KindOps& ops = bool_ops; };
template <> struct Ops<std::uint8_t> { static constexpr const KindOps& ops = u8_ops; };
template <> struct Ops<std::uint16_t> { static constexpr const KindOps& ops = u16_ops; };
template <> struct Ops<std::uint32_t> { static constexpr const KindOps& ops = u32_ops; };
template <> struct Ops<std::uint64_t> { static constexpr const KindOps& ops = u64_ops; };
template <> struct Ops<std::int8_t> { static constexpr const KindOps& ops = i8_ops; };
template <> struct Ops<std::int16_t> { static constexpr const KindOps& ops = i16_ops; };
template <> struct Ops<std::int32_t> { static constexpr const KindOps& ops = i32_ops; };
template <> struct Ops<std::int64_t> { static constexpr const KindOps& ops = i64_ops; };
template <> struct Ops<unsigned __int128> { static constexpr const KindOps& ops = u128_ops; };
template <> struct Ops<double> { static constexpr const KindOps& ops = f64_ops; };
template <> struct Ops<Value> { static constexpr const KindOps& ops = value_ops; };
template <class Tag> struct Ops<Id<Tag>> {
    static_assert(sizeof(Id<Tag>) == sizeof(std::string));
    static constexpr const KindOps& ops = string_ops;  // same layout: one std::string
};

// "usize" in messages; a distinct wrapper so size fields read as such.
struct Usize {
    std::uint64_t value = 0;
    friend auto operator<=>(const Usize&, const Usize&) = default;
};
template <> struct Ops<Usize> { static constexpr const KindOps& ops = usize_ops; };

template <class T>
struct Ops<std::optional<T>> {
    static bool from_value(void* dst, Value&& v, Error& err) {
        auto& o = *static_cast<std::optional<T>*>(dst);
        if (v.is_null()) { o.reset(); return true; }
        o.emplace();
        return ops_of<T>()->from_value(&*o, std::move(v), err);
    }
    static bool from_text(void* dst, Reader& r) {
        auto& o = *static_cast<std::optional<T>*>(dst);
        bool is_null = false;
        if (!optional_from_text_is_null(r, is_null)) return false;
        if (is_null) { o.reset(); return true; }
        o.emplace();
        return ops_of<T>()->from_text(&*o, r);
    }
    static bool write_text(const void* src, TextWriter& w) {
        auto& o = *static_cast<const std::optional<T>*>(src);
        if (!o) { write_null(w); return true; }
        return ops_of<T>()->write_text(&*o, w);
    }
    static bool to_value(const void* src, Value& out, Error& err) {
        auto& o = *static_cast<const std::optional<T>*>(src);
        if (!o) { out = Value(); return true; }
        return ops_of<T>()->to_value(&*o, out, err);
    }
    static bool is_empty(const void* src) { return !static_cast<const std::optional<T>*>(src)->has_value(); }
    static constexpr KindOps ops{from_value, from_text, write_text, to_value, is_empty};
};

// Writers shared by lists and sets: elements in container order.
template <class C>
bool seq_write_text(const void* src, TextWriter& w) {
    auto& c = *static_cast<const C*>(src);
    write_seq_begin(w);
    for (const auto& e : c) {
        write_seq_elem(w);
        if (!ops_of<typename C::value_type>()->write_text(&e, w)) return false;
    }
    write_seq_end(w, !c.empty());
    return true;
}
template <class C>
bool container_is_empty(const void* src) {
    return static_cast<const C*>(src)->empty();
}
template <class C>
bool seq_to_value(const void* src, Value& out, Error& err) {
    auto& c = *static_cast<const C*>(src);
    Array a;
    a.reserve(c.size());
    for (const auto& e : c) {
        if (!ops_of<typename C::value_type>()->to_value(&e, a.emplace_back(), err)) return false;
    }
    out = Value(std::move(a));
    return true;
}

template <class T>
struct Ops<std::vector<T>> {
    // The first element takes room for four (one for elements over 1 KiB), as
    // serde's vectors do: most lists read are short, and growing one by one
    // moves the elements read so far at every step.
    static void* emplace(void* c) {
        auto& v = *static_cast<std::vector<T>*>(c);
        if (v.capacity() == 0) v.reserve(sizeof(T) <= 1024 ? 4 : 1);
        return &v.emplace_back();
    }
    static bool from_value(void* dst, Value&& v, Error& err) {
        static_cast<std::vector<T>*>(dst)->clear();
        return seq_from_value(dst, std::move(v), err, *ops_of<T>(), emplace);
    }
    static bool from_text(void* dst, Reader& r) {
        static_cast<std::vector<T>*>(dst)->clear();
        return seq_from_text(dst, r, *ops_of<T>(), emplace);
    }
    static constexpr KindOps ops{from_value, from_text, seq_write_text<std::vector<T>>, seq_to_value<std::vector<T>>,
                                 container_is_empty<std::vector<T>>};
};

// A set is read like a list, then gathered: repeats count once, order ascending.
template <class T>
struct Ops<std::set<T>> {
    static bool from_value(void* dst, Value&& v, Error& err) {
        std::vector<T> tmp;
        if (!Ops<std::vector<T>>::from_value(&tmp, std::move(v), err)) return false;
        auto& s = *static_cast<std::set<T>*>(dst);
        s.clear();
        for (auto& e : tmp) s.insert(std::move(e));
        return true;
    }
    static bool from_text(void* dst, Reader& r) {
        std::vector<T> tmp;
        if (!Ops<std::vector<T>>::from_text(&tmp, r)) return false;
        auto& s = *static_cast<std::set<T>*>(dst);
        s.clear();
        for (auto& e : tmp) s.insert(std::move(e));
        return true;
    }
    static constexpr KindOps ops{from_value, from_text, seq_write_text<std::set<T>>, seq_to_value<std::set<T>>,
                                 container_is_empty<std::set<T>>};
};

// Text-keyed maps (text maps and id-keyed record maps): ascending key order.
template <class T>
struct Ops<std::map<std::string, T>> {
    using M = std::map<std::string, T>;
    static void* slot(void* m, std::string&& key) {
        auto& map = *static_cast<M*>(m);
        // Written maps come sorted: placed at the end, a key past the last
        // takes two compares; any other key is placed where it belongs.
        const std::size_t before = map.size();
        auto it = map.emplace_hint(map.end(), std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                                   std::forward_as_tuple());
        if (map.size() == before) it->second = T{};  // later value replaces the earlier one
        return &it->second;
    }
    static bool from_value(void* dst, Value&& v, Error& err) {
        static_cast<M*>(dst)->clear();
        return map_from_value(dst, std::move(v), err, *ops_of<T>(), slot);
    }
    static bool from_text(void* dst, Reader& r) {
        static_cast<M*>(dst)->clear();
        return map_from_text(dst, r, *ops_of<T>(), slot);
    }
    static bool write_text(const void* src, TextWriter& w) {
        auto& m = *static_cast<const M*>(src);
        write_map_begin(w);
        for (const auto& [k, e] : m) {
            write_map_key(w, k);
            if (!ops_of<T>()->write_text(&e, w)) return false;
        }
        write_map_end(w, !m.empty());
        return true;
    }
    static bool to_value(const void* src, Value& out, Error& err) {
        auto& m = *static_cast<const M*>(src);
        Object o;
        o.members().reserve(m.size());
        for (const auto& [k, e] : m) {
            Value ev;
            if (!ops_of<T>()->to_value(&e, ev, err)) return false;
            o.push_back_sorted(k, std::move(ev));
        }
        out = Value(std::move(o));
        return true;
    }
    static constexpr KindOps ops{from_value, from_text, write_text, to_value, container_is_empty<M>};
};

// Maps keyed by an enumeration: the key is the variant's name. Text lists the
// entries in declaration order of the variants, a value tree by name.
template <class E>
concept EnumKey = std::is_enum_v<E> && requires(const E* p) { json_enum_desc(p); };

template <EnumKey E, class T>
struct Ops<std::map<E, T>> {
    using M = std::map<E, T>;
    static const EnumDesc& names() { return json_enum_desc(static_cast<const E*>(nullptr)); }
    static void* slot(void* m, std::string&& key) {
        auto& map = *static_cast<M*>(m);
        auto& v = map[static_cast<E>(enum_index(names(), key))];
        v = T{};
        return &v;
    }
    static bool from_value(void* dst, Value&& v, Error& err) {
        static_cast<M*>(dst)->clear();
        return enum_map_from_value(dst, std::move(v), err, names(), *ops_of<T>(), slot);
    }
    static bool from_text(void* dst, Reader& r) {
        static_cast<M*>(dst)->clear();
        return enum_map_from_text(dst, r, names(), *ops_of<T>(), slot);
    }
    static bool write_text(const void* src, TextWriter& w) {
        if (writes_value_form(w)) return write_through_value(ops, src, w);  // keys by name
        auto& m = *static_cast<const M*>(src);
        write_map_begin(w);
        for (const auto& [k, e] : m) {
            write_map_key(w, names().names[static_cast<std::size_t>(k)]);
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
            o.insert_or_assign(std::string(names().names[static_cast<std::size_t>(k)]), std::move(ev));
        }
        out = Value(std::move(o));
        return true;
    }
    static constexpr KindOps ops{from_value, from_text, write_text, to_value, container_is_empty<M>};
};

// Records: everything goes through the one engine with the record's table.
template <class T>
struct RecordOps {
    static const RecordDesc& desc() { return json_record_desc(static_cast<const T*>(nullptr)); }
    static bool from_value(void* dst, Value&& v, Error& err) { return record_from_value(desc(), dst, std::move(v), err); }
    static bool from_text(void* dst, Reader& r) { return record_from_text(desc(), dst, r); }
    static bool write_text(const void* src, TextWriter& w) { return record_write_text(desc(), src, w); }
    static bool to_value(const void* src, Value& out, Error& err) { return record_to_value(desc(), src, out, err); }
    static constexpr KindOps ops{from_value, from_text, write_text, to_value, nullptr, desc};
};

template <class E>
struct EnumOps {
    static const EnumDesc& desc() { return json_enum_desc(static_cast<const E*>(nullptr)); }
    static bool from_value(void* dst, Value&& v, Error& err) {
        int idx = 0;
        if (!enum_from_value(desc(), idx, std::move(v), err)) return false;
        *static_cast<E*>(dst) = static_cast<E>(idx);
        return true;
    }
    static bool from_text(void* dst, Reader& r) {
        int idx = 0;
        if (!enum_from_text(desc(), idx, r)) return false;
        *static_cast<E*>(dst) = static_cast<E>(idx);
        return true;
    }
    static bool write_text(const void* src, TextWriter& w) {
        return enum_write_text(desc(), static_cast<int>(*static_cast<const E*>(src)), w);
    }
    static bool to_value(const void* src, Value& out, Error&) {
        out = Value(std::string(desc().names[static_cast<std::size_t>(*static_cast<const E*>(src))]));
        return true;
    }
    static constexpr KindOps ops{from_value, from_text, write_text, to_value, nullptr};
};

template <class T>
FieldDesc field(std::string_view key, std::size_t offset, std::uint8_t flags = required) {
    if constexpr (is_optional<T>::value) flags |= optional_type;
    return FieldDesc{key, static_cast<std::uint32_t>(offset), flags, ops_of<T>()};
}

// ---- tagged enumerations ------------------------------------------------------
//
// A std::variant wrapped in a struct, each alternative a variant of the enum:
//   internally tagged: the tag member stands among the variant record's own
//     members, anywhere in the object ({"action":"x", ...fields});
//   adjacently tagged: {"kind": tag, "value": content}, content possibly first;
//     a unit variant (std::monostate) has no content.
//
//   struct Predicate { std::variant<std::monostate, std::string, RelationKind> v; };
//   JSON_TAGGED(Predicate);
//   JSON_TAGGED_DEF(Predicate, v, json::Tagging::Adjacent, "kind", "value",
//       JSON_VARIANT("IDENTITY", "Identity"), JSON_VARIANT("ATTRIBUTE", "Attribute"), ...);

enum class Tagging : std::uint8_t { Internal, Adjacent };

struct VariantDesc {
    std::string_view tag;    // name in JSON
    std::string_view ident;  // name in messages ("struct variant E::Ident")
    const KindOps* ops;      // nullptr for a unit variant
};

struct TaggedDesc {
    std::string_view name;
    Tagging tagging;
    std::string_view tag_key;
    std::string_view content_key;
    std::span<const VariantDesc> variants;
    std::size_t offset;                            // of the std::variant in the struct
    void* (*emplace)(void* variant, std::size_t index);
    std::size_t (*index)(const void* variant);
    const void* (*get)(const void* variant);
};

bool tagged_from_value(const TaggedDesc& d, void* dst, Value&& v, Error& err);
bool tagged_from_text(const TaggedDesc& d, void* dst, Reader& r);
bool tagged_write_text(const TaggedDesc& d, const void* src, TextWriter& w);
bool tagged_to_value(const TaggedDesc& d, const void* src, Value& out, Error& err);

template <class V>
struct VariantAccess;
template <class... A>
struct VariantAccess<std::variant<A...>> {
    using V = std::variant<A...>;
    template <std::size_t I>
    static void* emplace_at(void* v) {
        return &static_cast<V*>(v)->template emplace<I>();
    }
    template <std::size_t... I>
    static constexpr std::array<void* (*)(void*), sizeof...(A)> emplacers(std::index_sequence<I...>) {
        return {&emplace_at<I>...};
    }
    static void* emplace(void* v, std::size_t i) {
        static constexpr auto table = emplacers(std::index_sequence_for<A...>{});
        return table[i](v);
    }
    static std::size_t index(const void* v) { return static_cast<const V*>(v)->index(); }
    static const void* get(const void* v) {
        return std::visit([](const auto& x) -> const void* { return &x; }, *static_cast<const V*>(v));
    }
    template <class T>
    static const KindOps* ops_or_unit() {
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else return ops_of<T>();
    }
    static constexpr std::size_t size = sizeof...(A);
    static std::array<const KindOps*, sizeof...(A)> alternatives() { return {ops_or_unit<A>()...}; }
};

template <class T>
struct TaggedOps {
    static const TaggedDesc& desc() { return json_tagged_desc(static_cast<const T*>(nullptr)); }
    static bool from_value(void* dst, Value&& v, Error& err) { return tagged_from_value(desc(), dst, std::move(v), err); }
    static bool from_text(void* dst, Reader& r) { return tagged_from_text(desc(), dst, r); }
    static bool write_text(const void* src, TextWriter& w) { return tagged_write_text(desc(), src, w); }
    static bool to_value(const void* src, Value& out, Error& err) { return tagged_to_value(desc(), src, out, err); }
    static constexpr KindOps ops{from_value, from_text, write_text, to_value, nullptr};
};

// ---- blanked members ---------------------------------------------------------
//
// A record member written as the empty value of its type ("" for a text, null
// for an option, [] for a list) in place of what it holds, as a copy of the
// record with that member cleared would be written, without the copy: the
// digest a record carries of itself is taken over its text with the digest
// member blanked. A blank names one member of the very value being written,
// by its address (and its kind, since a record's first member shares it).

struct Blank {
    const void* member;
    const KindOps* ops;
    const void* empty;
};

template <class T>
Blank blank(const T& member) {
    static const T empty{};
    return Blank{&member, ops_of<T>(), &empty};
}

// ---- public entry points ----------------------------------------------------

namespace detail {
bool text_read(const KindOps& ops, void* dst, std::string_view input, bool bytes, Nesting nesting, Error& err);
bool option_text_read(const KindOps& ops, void* dst, std::string_view input, bool& is_null, Nesting nesting,
                      Error& err);
bool text_write(const KindOps& ops, const void* src, std::string& out, bool pretty, std::string_view indent,
                Error& err, std::span<const Blank> blanked = {});
bool sink_write(const KindOps& ops, const void* src, TextSink& sink, bool pretty, std::string_view indent,
                Error& err, std::span<const Blank> blanked, bool value_form = false);
}  // namespace detail

// Reads from an in-memory value (`deserialize_value`): object or array form.
template <class T>
Result<T> from_value(Value v, Dialect dialect = Dialect::Core) {
    DialectScope scope(dialect);
    T out{};
    Error err;
    if (!ops_of<T>()->from_value(&out, std::move(v), err)) return std::unexpected(std::move(err));
    return out;
}

// `deserialize_option`: null gives empty, anything else the record.
template <class T>
Result<std::optional<T>> option_from_value(Value v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = from_value<T>(std::move(v));
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
}

// Strict reader of one whole JSON text; only whitespace may follow. The text
// is text: all of it must be UTF-8, or it is refused at its first byte that
// is not ("invalid unicode code point").
template <class T>
Result<T> from_text(std::string_view text, Nesting nesting = Nesting::EveryValue) {
    T out{};
    Error err;
    if (!detail::text_read(*ops_of<T>(), &out, text, false, nesting, err)) return std::unexpected(std::move(err));
    return out;
}

// Byte reader: as from_text, but only the strings that are kept or matched
// must be UTF-8 (a skipped string is not looked into).
template <class T>
Result<T> from_bytes(std::string_view bytes, Nesting nesting = Nesting::EveryValue) {
    T out{};
    Error err;
    if (!detail::text_read(*ops_of<T>(), &out, bytes, true, nesting, err)) return std::unexpected(std::move(err));
    return out;
}

// `deserialize_option_text`: "null" (after whitespace) gives empty.
template <class T>
Result<std::optional<T>> option_from_text(std::string_view text, Nesting nesting = Nesting::EveryValue) {
    std::optional<T> out;
    out.emplace();
    bool is_null = false;
    Error err;
    if (!detail::option_text_read(*ops_of<T>(), &*out, text, is_null, nesting, err))
        return std::unexpected(std::move(err));
    if (is_null) out.reset();
    return out;
}

// Writers: compact text, pretty text, value tree.
template <class T>
Result<std::string> to_compact(const T& v) {
    std::string out;
    Error err;
    if (!detail::text_write(*ops_of<T>(), &v, out, false, {}, err)) return std::unexpected(std::move(err));
    return out;
}
// The compact text with the named members blanked (see Blank).
template <class T>
Result<std::string> to_compact(const T& v, std::initializer_list<Blank> blanked) {
    std::string out;
    Error err;
    if (!detail::text_write(*ops_of<T>(), &v, out, false, {}, err, std::span(blanked.begin(), blanked.size())))
        return std::unexpected(std::move(err));
    return out;
}
template <class T>
bool append_compact(const T& v, std::string& out, Error& err) {
    return detail::text_write(*ops_of<T>(), &v, out, false, {}, err);
}
// Compact or pretty text handed to a sink as it is written, never held whole.
template <class T>
bool write_compact(const T& v, TextSink& sink, Error& err, std::span<const Blank> blanked = {}) {
    return detail::sink_write(*ops_of<T>(), &v, sink, false, {}, err, blanked);
}
template <class T>
bool write_pretty(const T& v, TextSink& sink, Error& err, std::string_view indent = "  ") {
    return detail::sink_write(*ops_of<T>(), &v, sink, true, indent, err, {});
}
// The compact text of the value tree (to_value(v)->to_compact(), objects'
// members in name order) handed to a sink, without building the tree.
template <class T>
bool write_value_form(const T& v, TextSink& sink, Error& err) {
    return detail::sink_write(*ops_of<T>(), &v, sink, false, {}, err, {}, true);
}
template <class T>
Result<std::string> to_pretty(const T& v, std::string_view indent = "  ") {
    std::string out;
    Error err;
    if (!detail::text_write(*ops_of<T>(), &v, out, true, indent, err)) return std::unexpected(std::move(err));
    return out;
}
// Pretty text appended to `out`; a buffer reused between writes pays for its
// pages once.
template <class T>
bool append_pretty(const T& v, std::string& out, Error& err, std::string_view indent = "  ") {
    return detail::text_write(*ops_of<T>(), &v, out, true, indent, err);
}
template <class T>
Result<Value> to_value(const T& v) {
    Value out;
    Error err;
    if (!ops_of<T>()->to_value(&v, out, err)) return std::unexpected(std::move(err));
    return out;
}

// Parses any JSON text into a value (duplicate keys keep the last value);
// the text must be UTF-8 throughout, as for from_text.
Result<Value> parse(std::string_view text);
Result<Value> parse_bytes(std::string_view bytes);
// Text from outside: bytes checked as UTF-8, and a key given twice in any
// object refuses the whole text ("duplicate key").
Result<Value> parse_strict(std::string_view bytes);

// Name of an enumeration value.
template <class E>
std::string_view enum_name(E e) {
    return json_enum_desc(static_cast<const E*>(nullptr)).names[static_cast<std::size_t>(e)];
}
template <class E>
std::optional<E> enum_from_name(std::string_view name) {
    int i = enum_index(json_enum_desc(static_cast<const E*>(nullptr)), name);
    if (i < 0) return std::nullopt;
    return static_cast<E>(i);
}

}  // namespace json

// ---- declaration macros -----------------------------------------------------

#define JSON_RECORD(T)                                                          \
    const ::json::RecordDesc& json_record_desc(const T*);                       \
    inline const ::json::KindOps& json_ops(const T*) { return ::json::RecordOps<T>::ops; }

#define JSON_OFFSETOF_(T, m)                                                     \
    ([] {                                                                        \
        _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") return offsetof(T, m); \
        _Pragma("GCC diagnostic pop")                                            \
    }())

// Field whose JSON key is the member's name.
#define JSON_F(m, ...) ::json::field<decltype(Self::m)>(#m, JSON_OFFSETOF_(Self, m) __VA_OPT__(, ) __VA_ARGS__)
// Field whose JSON key differs from the member's name (C++ keywords).
#define JSON_FK(m, key, ...) ::json::field<decltype(Self::m)>(key, JSON_OFFSETOF_(Self, m) __VA_OPT__(, ) __VA_ARGS__)

#define JSON_RECORD_DEF_NAMED(T, NAME, UNKNOWN, ...)                               \
    const ::json::RecordDesc& json_record_desc(const T*) {                         \
        using Self = T;                                                            \
        static const ::json::FieldDesc fields[] = {__VA_ARGS__};                   \
        static const ::json::RecordDesc desc = ::json::make_record_desc(NAME, UNKNOWN, fields); \
        return desc;                                                               \
    }

#define JSON_RECORD_DEF(T, UNKNOWN, ...) JSON_RECORD_DEF_NAMED(T, #T, UNKNOWN, __VA_ARGS__)

// A record whose JSON form is that of another kind (a tag and its one content
// member read as two fields): its refusals name that kind, EXPECTING.
#define JSON_RECORD_DEF_EXPECTING(T, EXPECTING, UNKNOWN, ...)                     \
    const ::json::RecordDesc& json_record_desc(const T*) {                         \
        using Self = T;                                                            \
        static const ::json::FieldDesc fields[] = {__VA_ARGS__};                   \
        static const ::json::RecordDesc desc = ::json::make_record_desc(#T, UNKNOWN, fields, EXPECTING); \
        return desc;                                                               \
    }

// A record without fields.
#define JSON_RECORD_DEF_EMPTY(T, UNKNOWN)                                          \
    const ::json::RecordDesc& json_record_desc(const T*) {                         \
        static const ::json::RecordDesc desc = ::json::make_record_desc(#T, UNKNOWN, {}); \
        return desc;                                                               \
    }

#define JSON_TAGGED(T)                                                           \
    const ::json::TaggedDesc& json_tagged_desc(const T*);                        \
    inline const ::json::KindOps& json_ops(const T*) { return ::json::TaggedOps<T>::ops; }

// Variants in the order of the std::variant's alternatives.
#define JSON_VARIANT(tag, ident) std::pair<std::string_view, std::string_view>(tag, ident)

#define JSON_TAGGED_DEF(T, member, TAGGING, TAG_KEY, CONTENT_KEY, ...)                            \
    const ::json::TaggedDesc& json_tagged_desc(const T*) {                                         \
        using Access = ::json::VariantAccess<decltype(T::member)>;                                  \
        static const std::pair<std::string_view, std::string_view> names[] = {__VA_ARGS__};       \
        static_assert(std::size(names) == Access::size, "one name per alternative");              \
        static const auto variants = [] {                                                          \
            std::array<::json::VariantDesc, Access::size> v{};                                     \
            auto ops = Access::alternatives();                                                     \
            for (std::size_t i = 0; i < Access::size; ++i) v[i] = {names[i].first, names[i].second, ops[i]}; \
            return v;                                                                              \
        }();                                                                                       \
        static const ::json::TaggedDesc desc{#T, TAGGING, TAG_KEY, CONTENT_KEY, variants,           \
                                             JSON_OFFSETOF_(T, member), Access::emplace, Access::index, Access::get}; \
        return desc;                                                                               \
    }

#define JSON_ENUM_MEMBER_(id, name) id,
#define JSON_ENUM_NAME_(id, name) name,

#define JSON_ENUM(E, LIST)                                                        \
    enum class E : std::uint16_t { LIST(JSON_ENUM_MEMBER_) };                     \
    const ::json::EnumDesc& json_enum_desc(const E*);                             \
    inline const ::json::KindOps& json_ops(const E*) { return ::json::EnumOps<E>::ops; }

#define JSON_ENUM_DEF(E, LIST)                                                    \
    const ::json::EnumDesc& json_enum_desc(const E*) {                            \
        static constexpr std::string_view names[] = {LIST(JSON_ENUM_NAME_)};      \
        static constexpr ::json::EnumDesc desc{#E, names};                        \
        return desc;                                                              \
    }

// The same for an enumeration read only from its name as a JSON string.
#define JSON_ENUM_DEF_NAMES_ONLY(E, LIST)                                         \
    const ::json::EnumDesc& json_enum_desc(const E*) {                            \
        static constexpr std::string_view names[] = {LIST(JSON_ENUM_NAME_)};      \
        static constexpr ::json::EnumDesc desc{#E, names, true};                  \
        return desc;                                                              \
    }
