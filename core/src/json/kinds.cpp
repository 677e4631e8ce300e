// Built-in field kinds: text, paths, booleans, integers of each width, floats,
// any JSON value, and the shared plumbing of lists, sets and maps.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"

namespace json {

namespace {


// Always returns false, so a reader can set the message and fail in one return statement.
bool invalid_type(Error& err, const Value& v, std::string_view expected) {
    err.message = "invalid type: " + describe_value(v) + ", expected " + std::string(expected);
    return false;
}

// ---- text and paths ----

template <std::string_view const* Expected>
bool text_from_text(std::string& out, Reader& r) {
    // Strings and paths share this reader and differ only in the expected text given as the
    // template argument, which appears when the value is of another type.
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek(EOF_WHILE_PARSING_VALUE);
    if (c == '"') {
        r.eat();
        return r.parse_str(out);
    }
    return r.peek_invalid_type(*Expected);
}

constexpr std::string_view kAString = "a string";
constexpr std::string_view kPathString = "path string";

bool string_from_value(void* dst, Value&& v, Error& err) {
    // The kind is tested before as_string is used, and the text is then moved out, so the source
    // value must not be read for its content afterwards.
    if (!v.is_string()) return invalid_type(err, v, kAString);
    *static_cast<std::string*>(dst) = std::move(v.as_string());
    return true;
}
bool string_from_text(void* dst, Reader& r) { return text_from_text<&kAString>(*static_cast<std::string*>(dst), r); }
bool string_write(const void* src, TextWriter& w) {
    w.string(*static_cast<const std::string*>(src));
    return true;
}
bool string_to_value(const void* src, Value& out, Error&) {
    out = Value(*static_cast<const std::string*>(src));
    return true;
}

constexpr std::string_view kPathUtf8 = "path contains invalid UTF-8 characters";

bool path_from_value(void* dst, Value&& v, Error& err) {
    if (!v.is_string()) return invalid_type(err, v, kPathString);
    *static_cast<std::filesystem::path*>(dst) = std::filesystem::path(std::move(v.as_string()));
    return true;
}
bool path_from_text(void* dst, Reader& r) {
    // The text goes into a local string first, so a failed read leaves the destination path as it
    // was.
    std::string s;
    if (!text_from_text<&kPathString>(s, r)) return false;
    *static_cast<std::filesystem::path*>(dst) = std::filesystem::path(std::move(s));
    return true;
}
bool path_write(const void* src, TextWriter& w) {
    const auto& s = static_cast<const std::filesystem::path*>(src)->native();
    // A file name may hold arbitrary bytes on POSIX systems, whereas JSON text must be UTF-8. Such
    // a path is refused rather than altered, here and in path_to_value.
    if (!utf8::valid(s)) return w.fail(std::string(kPathUtf8));
    w.string(s);
    return true;
}
bool path_to_value(const void* src, Value& out, Error& err) {
    const auto& s = static_cast<const std::filesystem::path*>(src)->native();
    if (!utf8::valid(s)) {
        err.message = kPathUtf8;
        return false;
    }
    out = Value(s);
    return true;
}

// ---- booleans ----

bool bool_from_value(void* dst, Value&& v, Error& err) {
    if (!v.is_bool()) return invalid_type(err, v, "a boolean");
    *static_cast<bool*>(dst) = v.as_bool();
    return true;
}
bool bool_from_text(void* dst, Reader& r) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek(EOF_WHILE_PARSING_VALUE);
    // One letter settles which word must follow, so just its remainder is matched. The destination
    // is set after the whole word has been read; "tru" leaves it unchanged.
    if (c == 't') {
        r.eat();
        if (!r.parse_ident("rue")) return false;
        *static_cast<bool*>(dst) = true;
        return true;
    }
    if (c == 'f') {
        r.eat();
        if (!r.parse_ident("alse")) return false;
        *static_cast<bool*>(dst) = false;
        return true;
    }
    return r.peek_invalid_type("a boolean");
}
bool bool_write(const void* src, TextWriter& w) {
    w.boolean(*static_cast<const bool*>(src));
    return true;
}
bool bool_to_value(const void* src, Value& out, Error&) {
    out = Value(*static_cast<const bool*>(src));
    return true;
}

// ---- integers ----

// Checks a number against an integer kind; the message on failure has no position.
template <class I>
bool number_to_int(const Number& n, I& out, std::string_view name, std::string& msg) {
    using L = std::numeric_limits<I>;
    switch (n.kind) {
        case Number::Kind::UInt:
            // Comparing as 64-bit unsigned keeps the test exact for every width. For i8 the limit
            // is 127: 127 is stored, while 200 gives "invalid value: integer `200`, expected i8".
            if (n.u <= static_cast<std::uint64_t>(L::max())) {
                out = static_cast<I>(n.u);
                return true;
            }
            msg = "invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(name);
            return false;
        case Number::Kind::Int:
            // Int is taken to carry negative numbers, so only the lower limit is tested: i8
            // accepts -128 and refuses -129. For unsigned kinds this branch is compiled out and
            // every Int fails.
            if constexpr (L::is_signed) {
                if (n.i >= static_cast<std::int64_t>(L::min())) {
                    out = static_cast<I>(n.i);
                    return true;
                }
            }
            msg = "invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(name);
            return false;
        // A Float is refused whatever its value, even a whole one; nothing is rounded or truncated
        // into an integer.
        case Number::Kind::Float:
            msg = "invalid type: floating point `" + float_message_text(n.f) + "`, expected " + std::string(name);
            return false;
    }
    return false;
}

template <class I>
struct IntKind {
    // The general template has no definition of name(), so using IntOps with a type that lacks a
    // specialisation fails at link time.
    static std::string_view name();
};
template <> std::string_view IntKind<std::uint8_t>::name() { return "u8"; }
template <> std::string_view IntKind<std::uint16_t>::name() { return "u16"; }
template <> std::string_view IntKind<std::uint32_t>::name() { return "u32"; }
template <> std::string_view IntKind<std::uint64_t>::name() { return "u64"; }
template <> std::string_view IntKind<std::int8_t>::name() { return "i8"; }
template <> std::string_view IntKind<std::int16_t>::name() { return "i16"; }
template <> std::string_view IntKind<std::int32_t>::name() { return "i32"; }
template <> std::string_view IntKind<std::int64_t>::name() { return "i64"; }
// usize is stored as std::uint64_t, whose name is already "u64". The empty tag selects another
// name for messages without changing the storage.
struct UsizeTag {};
template <> struct IntKind<UsizeTag> {
    static std::string_view name() { return "usize"; }
};

// `I` is the type behind the void pointers and must match the field exactly; `Name` only chooses
// the word used in messages.
template <class I, class Name = I>
struct IntOps {
    static bool from_value(void* dst, Value&& v, Error& err) {
        Number n;
        // The value is recast as a Number so that both this route and from_text apply the same
        // limits in number_to_int.
        switch (v.kind()) {
            case Value::Kind::UInt: n.kind = Number::Kind::UInt; n.u = v.as_uint(); break;
            case Value::Kind::Int: n.kind = Number::Kind::Int; n.i = v.as_int(); break;
            case Value::Kind::Float: n.kind = Number::Kind::Float; n.f = v.as_float(); break;
            default: return invalid_type(err, v, IntKind<Name>::name());
        }
        return number_to_int(n, *static_cast<I*>(dst), IntKind<Name>::name(), err.message);
    }
    static bool from_text(void* dst, Reader& r) {
        int c = r.skip_ws();
        if (c < 0) return r.fail_peek(EOF_WHILE_PARSING_VALUE);
        if (c == '-' || (c >= '0' && c <= '9')) {
            Number n;
            if (!r.parse_number(n)) return false;
            std::string msg;
            if (number_to_int(n, *static_cast<I*>(dst), IntKind<Name>::name(), msg)) return true;
            // number_to_int knows nothing of the reader and returns a bare message, so the failure
            // passes through fail_custom and then fix_position here, which from_value has no need
            // of.
            r.fail_custom(std::move(msg));
            r.fix_position();
            return false;
        }
        return r.peek_invalid_type(IntKind<Name>::name());
    }
    static bool write(const void* src, TextWriter& w) {
        if constexpr (std::numeric_limits<I>::is_signed) w.sint(*static_cast<const I*>(src));
        else w.uint(*static_cast<const I*>(src));
        return true;
    }
    static bool to_value(const void* src, Value& out, Error&) {
        // A value holds integers in 64 bits, so narrower ones are widened; the width is checked
        // again when the value is read back.
        if constexpr (std::numeric_limits<I>::is_signed) out = Value(static_cast<std::int64_t>(*static_cast<const I*>(src)));
        else out = Value(static_cast<std::uint64_t>(*static_cast<const I*>(src)));
        return true;
    }
    // The last entry is the emptiness test. Scalar kinds leave it null, whereas a container such
    // as the integer map supplies container_is_empty.
    static constexpr KindOps ops{from_value, from_text, write, to_value, nullptr};
};

// ---- unsigned 128-bit ----

using u128 = unsigned __int128;

std::string u128_text(u128 v) {
    // std::to_string has no 128-bit overload. The digits are filled in from the end of the buffer,
    // so 205 stores 5, then 0, then 2. The largest value has 39 digits, which fits in 48, and the
    // do-while still yields "0" for zero.
    char buf[48];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v);
    return std::string(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

bool u128_from_value(void* dst, Value&& v, Error& err) {
    switch (v.kind()) {
        case Value::Kind::UInt:
            *static_cast<u128*>(dst) = v.as_uint();
            return true;
        // Any Int is refused without looking at its value, which again relies on Int standing for
        // negative numbers. Floats fall to the default as a wrong type.
        case Value::Kind::Int:
            err.message = "invalid value: integer `" + std::to_string(v.as_int()) + "`, expected u128";
            return false;
        default:
            return invalid_type(err, v, "u128");
    }
}

// Digits only: a sign, a fraction or an exponent is not part of the number.
bool u128_from_text(void* dst, Reader& r) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek(EOF_WHILE_PARSING_VALUE);
    if (c == '-') return r.fail_peek("number out of range");
    c = r.next();
    if (c == '0') {
        // A zero must stand alone: "0" is stored, "07" is refused. Any other character after the
        // zero stays unread for the caller to judge.
        int p = r.peek();
        if (p >= '0' && p <= '9') return r.fail_peek("invalid number");
        *static_cast<u128*>(dst) = 0;
        return true;
    }
    if (c < '1' || c > '9') return r.fail_at("invalid number");
    u128 v = static_cast<u128>(c - '0');
    const u128 max = ~static_cast<u128>(0);
    bool overflow = false;
    while (true) {
        int p = r.peek();
        if (p < '0' || p > '9') break;
        r.eat();
        unsigned digit = static_cast<unsigned>(p - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. The maximum
        // ends in 455: with the leading digits ending in 45, a final 5 gives a limit ending in 45
        // and passes, while a final 6 gives one ending in 44 and overflows.
        if (v > (max - digit) / 10) overflow = true;
        else v = v * 10 + digit;
    }
    // Raised only after all digits have been consumed, and before the destination is written.
    if (overflow) return r.fail_at("number out of range");
    *static_cast<u128*>(dst) = v;
    return true;
}

bool u128_write(const void* src, TextWriter& w) {
    const u128 v = *static_cast<const u128*>(src);
    // In value form the writer must reach the same verdict as the conversion to a value; otherwise
    // all 128 bits are written.
    if (w.value_form && v > UINT64_MAX) return w.fail("number out of range");  // as u128_to_value
    w.put(u128_text(v));
    return true;
}

// A value holds integers up to 64 bits: a larger one cannot become a value.
bool u128_to_value(const void* src, Value& out, Error& err) {
    u128 v = *static_cast<const u128*>(src);
    if (v > UINT64_MAX) {
        err.message = "number out of range";
        return false;
    }
    out = Value(static_cast<std::uint64_t>(v));
    return true;
}

// ---- floats ----

bool f64_from_value(void* dst, Value&& v, Error& err) {
    // Integers are accepted for a float field. Above 2^53 they may be rounded to the nearest
    // double: 9007199254740993 becomes 9007199254740992.
    double& d = *static_cast<double*>(dst);
    switch (v.kind()) {
        case Value::Kind::UInt: d = static_cast<double>(v.as_uint()); return true;
        case Value::Kind::Int: d = static_cast<double>(v.as_int()); return true;
        case Value::Kind::Float: d = v.as_float(); return true;
        default: return invalid_type(err, v, "f64");
    }
}
bool f64_from_text(void* dst, Reader& r) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek(EOF_WHILE_PARSING_VALUE);
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!r.parse_number(n)) return false;
        double& d = *static_cast<double*>(dst);
        // The reader keeps whole numbers as integers, so they are converted here, with the same
        // rounding as in f64_from_value.
        switch (n.kind) {
            case Number::Kind::UInt: d = static_cast<double>(n.u); break;
            case Number::Kind::Int: d = static_cast<double>(n.i); break;
            case Number::Kind::Float: d = n.f; break;
        }
        return true;
    }
    return r.peek_invalid_type("f64");
}
bool f64_write(const void* src, TextWriter& w) {
    w.f64(*static_cast<const double*>(src));
    return true;
}
bool f64_to_value(const void* src, Value& out, Error&) {
    out = Value(*static_cast<const double*>(src));
    return true;
}

// ---- any JSON value ----

bool any_from_value(void* dst, Value&& v, Error&) {
    // A held value keeps each key once: the last, as when it is read whole.
    if (reading_buffered_content()) drop_repeated_keys(v);
    *static_cast<Value*>(dst) = std::move(v);
    return true;
}
bool any_from_text(void* dst, Reader& r) { return r.parse_value(*static_cast<Value*>(dst)); }
bool any_write(const void* src, TextWriter& w) {
    w.value(*static_cast<const Value*>(src));
    return true;
}
bool any_to_value(const void* src, Value& out, Error&) {
    // Copies the held value, nested content included, because the source is const and stays in
    // use.
    out = *static_cast<const Value*>(src);
    return true;
}

}  // namespace

// The entries follow the order read from value, read from text, write text, convert to value,
// emptiness test. They work on untyped pointers, so pairing a field with the wrong table is not
// caught by the compiler.
const KindOps string_ops{string_from_value, string_from_text, string_write, string_to_value, nullptr};
const KindOps path_ops{path_from_value, path_from_text, path_write, path_to_value, nullptr};
const KindOps bool_ops{bool_from_value, bool_from_text, bool_write, bool_to_value, nullptr};
const KindOps u8_ops = IntOps<std::uint8_t>::ops;
const KindOps u16_ops = IntOps<std::uint16_t>::ops;
const KindOps u32_ops = IntOps<std::uint32_t>::ops;
const KindOps u64_ops = IntOps<std::uint64_t>::ops;
const KindOps usize_ops = IntOps<std::uint64_t, UsizeTag>::ops;
const KindOps i8_ops = IntOps<std::int8_t>::ops;
const KindOps i16_ops = IntOps<std::int16_t>::ops;
const KindOps i32_ops = IntOps<std::int32_t>::ops;
const KindOps i64_ops = IntOps<std::int64_t>::ops;
const KindOps u128_ops{u128_from_value, u128_from_text, u128_write, u128_to_value, nullptr};
const KindOps f64_ops{f64_from_value, f64_from_text, f64_write, f64_to_value, nullptr};
const KindOps value_ops{any_from_value, any_from_text, any_write, any_to_value, nullptr};

// ---- containers ---------------------------------------------------------------

bool seq_from_value(void* dst, Value&& v, Error& err, const KindOps& elem, void* (*emplace)(void*)) {
    if (!v.is_array()) return invalid_type(err, v, "a sequence");
    for (auto& e : v.as_array()) {
        // emplace appends an element and returns its address, which is filled before the next
        // call; a container that moves its elements when it grows is therefore no problem. The
        // list is not cleared here, and a failed element stays in it.
        if (!elem.from_value(emplace(dst), std::move(e), err)) return false;
    }
    return true;
}

bool seq_from_text(void* dst, Reader& r, const KindOps& elem, void* (*emplace)(void*)) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek(EOF_WHILE_PARSING_VALUE);
    if (c != '[') return r.peek_invalid_type("a sequence");
    // If enter fails, the function returns without calling leave; once it has succeeded, every
    // path has to reach leave below.
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = true;
    while (true) {
        // Positive means another element follows, 0 means the list has ended, and a negative
        // result is an error.
        int h = r.seq_has_next(first);
        if (h <= 0) {
            ok = h == 0;
            break;
        }
        if (!elem.from_text(emplace(dst), r)) {
            ok = false;
            break;
        }
    }
    r.leave();
    return r.close_after(ok, true);
}

bool optional_from_text_is_null(Reader& r, bool& is_null) {
    // Apart from whitespace, nothing is consumed unless the next character is 'n', so the
    // element's own reader can start on the value. A broken word such as "nul" returns false with
    // is_null already set, so the result must be tested before the flag.
    if (r.skip_ws() == 'n') {
        r.eat();
        is_null = true;
        return r.parse_ident("ull");
    }
    is_null = false;
    return true;
}

// Plain functions that header templates, such as the integer map's write_text, call in place of
// the TextWriter members.
void write_seq_begin(TextWriter& w) { w.begin_array(); }
void write_seq_elem(TextWriter& w) { w.element(); }
void write_seq_end(TextWriter& w, bool) { w.end_array(); }
void write_map_begin(TextWriter& w) { w.begin_object(); }
void write_map_key(TextWriter& w, std::string_view key) { w.key(key); }
// Callers pass whether the map had members, but end_object is called the same way in both cases.
void write_map_end(TextWriter& w, bool) { w.end_object(); }
void write_null(TextWriter& w) { w.null(); }

// A map key that holds an unsigned number: after the opening quote a digit or
// "-", then the number, then at once the closing quote.
bool u64_map_key(std::string_view key, std::uint64_t& out, std::string& msg) {
    constexpr std::string_view not_numeric = "invalid value: expected key to be a number in quotes";
    // The emptiness test must come first, since key[0] is read next. The leading character is
    // checked here so that a key starting with a space is refused.
    if (key.empty() || !(key[0] == '-' || (key[0] >= '0' && key[0] <= '9'))) {
        msg = not_numeric;
        return false;
    }
    Reader sub(key, false);
    Number n;
    if (!sub.parse_number(n)) {
        msg = sub.error().message;
        return false;
    }
    // The key arrives without its quotes, so the end of the text plays the part of the closing
    // quote: "12 " stops at index 2 of 3 and is refused.
    if (sub.index() != key.size()) {
        msg = "expected double quote";  // the closing quote must follow the number at once
        return false;
    }
    // "-5" passes the first test but fails here, as a negative number does not fit u64; `out` is
    // written only on success.
    return number_to_int(n, out, "u64", msg);
}

}  // namespace json
