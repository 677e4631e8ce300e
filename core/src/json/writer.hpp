// Compact and pretty JSON text writer. It appends to a caller's string through
// a raw cursor (the string is grown ahead and trimmed when the writer ends),
// or hands its text on piece by piece to a sink. One flag, `has_value`, tells
// whether the object or array being written has received a member yet;
// nested containers reset and restore it, exactly as the pretty layout needs.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/error.hpp"
#include "json/simd.hpp"
#include "json/value.hpp"

namespace json {

struct Blank;

// Where a writer that keeps no text hands it on, in pieces of a few dozen
// kilobytes: a digest or a file takes a large text without its ever being
// held whole.
class TextSink {
public:
    virtual void take(std::string_view piece) = 0;

protected:
    ~TextSink() = default;
};

class TextWriter {
public:
    TextWriter(std::string& out, bool pretty, std::string_view indent);
    TextWriter(TextSink& sink, bool pretty, std::string_view indent);
    ~TextWriter() { finish(); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Trims the string to what was written (or hands the rest to the sink);
    // the writer must not be used after.
    void finish();

    // A text that grows to LARGE_TEXT_BYTES is given `capacity` at once, when
    // that is more: growing step by step from nothing copies a large text
    // several times over.
    static constexpr std::size_t LARGE_TEXT_BYTES = std::size_t(1) << 20;
    void expect_if_large(std::size_t capacity) { expected_large_ = capacity; }

    // Room for n more bytes at the cursor.
    char* need(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
        return cur_;
    }
    void advance(std::size_t n) { cur_ += n; }
    void put(char c) { *need(1) = c; ++cur_; }
    void put(std::string_view s) { cur_ = copy_bytes(need(s.size()), s.data(), s.size()); }

    // The short copies a writer makes (keys, indentation, small values).
    [[gnu::always_inline]] static char* copy_bytes(char* d, const char* s, std::size_t n) {
        return simd::copy_bytes(d, s, n);
    }

    void begin_object() { put('{'); ++depth; has_value = false; }
    void begin_array() { put('['); ++depth; has_value = false; }
    // Separator, indentation and the quoted key with its colon.
    void key(std::string_view k);
    // A member whose key is already quoted (and escaped).
    void quoted_key(std::string_view quoted);
    // Separator and indentation before an array element.
    void element();
    void end_object() { close('}'); }
    void end_array() { close(']'); }

    void null() { put("null"); }
    void boolean(bool b) { put(b ? std::string_view("true") : std::string_view("false")); }
    void uint(std::uint64_t u);
    void sint(std::int64_t i);
    void f64(double d);
    void string(std::string_view s);
    void value(const Value& v);

    bool fail(std::string msg) { err.message = std::move(msg); return false; }

    const bool pretty;
    const std::string_view indent;
    int depth = 0;
    bool has_value = false;
    Error err;
    // Record members written as blanks (json::blank), none by default.
    std::span<const Blank> blanked;
    // Objects with their members in name order, as the value tree holds them
    // (json::write_value_form): the text of to_value(v), without the tree.
    bool value_form = false;

private:
    void grow(std::size_t n);
    // A line break and the indentation of depth d.
    std::string_view breaks(int d) {
        const std::size_t want = 1 + static_cast<std::size_t>(d) * indent.size();
        if (breaks_.size() < want) grow_breaks(want);
        return std::string_view(breaks_.data(), want);
    }
    void grow_breaks(std::size_t want);
    void newline_indent(int d);
    void close(char c) {
        --depth;
        if (pretty && has_value) newline_indent(depth);
        put(c);
        has_value = true;
    }

    // A sink's writer writes into a buffer of its own, handed on when full.
    static constexpr std::size_t SINK_PIECE_BYTES = std::size_t(64) << 10;
    std::string own_;
    std::string& s_;
    TextSink* sink_ = nullptr;
    char* cur_;
    char* end_;
    std::size_t expected_large_ = 0;
    bool finished_ = false;
    std::string breaks_;  // "\n" followed by indentation units, sliced per depth
};

// Room for `capacity` bytes of text in `out`, its text kept; a large room is
// fresh memory asked for in huge pages (platform/huge_pages.hpp): a large
// text written into a fresh string is not paid for fault by fault.
void reserve_text(std::string& out, std::size_t capacity);

// Appends s as a JSON string (quotes included) with the system's escapes.
void write_escaped(std::string& out, std::string_view s);
// Shortest round-trip text of a finite double ("1.0", "1e20", "1.5e-7").
void write_f64(std::string& out, double d);

}  // namespace json
