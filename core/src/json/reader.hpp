// Strict one-pass reader over JSON text. Every fault is reported with the
// reader's message and its line and column, counted the way the system's
// records expect (line from 1, column = bytes of the line up to the fault).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/nesting.hpp"
#include "json/simd.hpp"
#include "json/value.hpp"

namespace json {

// The reader's message for input that ends where a value must begin.
inline constexpr std::string_view EOF_WHILE_PARSING_VALUE = "EOF while parsing a value";

// A parsed number as the reader classifies it.
struct Number {
    enum class Kind : std::uint8_t { UInt, Int, Float } kind = Kind::UInt;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class Reader {
public:
    // An empty view may have no data at all (a default one): it reads as
    // empty text, never handing a null pointer to the byte scans.
    Reader(std::string_view input, bool validate_utf8)
        : p_(input.data() != nullptr ? input.data() : ""), n_(input.size()), utf8_(validate_utf8) {}

    // --- byte access ---
    int peek() const { return idx_ < n_ ? static_cast<unsigned char>(p_[idx_]) : -1; }
    void eat() { ++idx_; }
    int next() { return idx_ < n_ ? static_cast<unsigned char>(p_[idx_++]) : -1; }
    // Skips blanks, tabs, line feeds and carriage returns; returns the next byte or -1.
    // Small enough to inline everywhere: most calls find no blank, or the one
    // blank after a colon; a run (a line break and its indentation) is scanned apart.
    int skip_ws() {
        if (idx_ < n_) {
            const auto c = static_cast<unsigned char>(p_[idx_]);
            if (c > ' ') return c;
            if (c == ' ' && idx_ + 1 < n_ && static_cast<unsigned char>(p_[idx_ + 1]) > ' ') {
                ++idx_;
                return static_cast<unsigned char>(p_[idx_]);
            }
            return skip_ws_run(c);
        }
        return -1;
    }
    std::size_t index() const { return idx_; }
    // A point to come back to after a failed attempt (the error is dropped).
    struct Mark {
        std::size_t idx;
        int depth;
    };
    Mark mark() const { return {idx_, depth_}; }
    void rewind(Mark m) {
        idx_ = m.idx;
        depth_ = m.depth;
        err_ = Error{};
    }
    // Skipped values take depth as read ones do (the default), or pass free.
    void set_nesting(Nesting n) { skipped_take_depth_ = n == Nesting::EveryValue; }
    // Text from outside: the whole input must be UTF-8, whatever is read or
    // skipped of it; refused at the first byte that is not
    // ("invalid unicode code point").
    bool require_utf8();
    // Objects read whole refuse a key given twice ("duplicate key `k`").
    void deny_duplicate_keys() { deny_dup_ = true; }
    // Objects read whole keep a key given twice, each occurrence in input
    // order (the record engine's buffered content: the reader of the record
    // that takes the object judges the repeat). Returns the previous setting.
    bool keep_repeated_keys(bool keep) {
        bool was = keep_rep_;
        keep_rep_ = keep;
        return was;
    }

    // --- errors: all return false so callers can `return r.fail(...)` ---
    bool fail_at(std::string_view msg);       // position = bytes consumed so far
    bool fail_peek(std::string_view msg);     // position includes the peeked byte
    bool fail_custom(std::string msg);        // positionless; fixed up by fix_position
    // Gives a positionless error the current position.
    void fix_position();
    Error& error() { return err_; }
    bool has_error_position() const { return err_.line != 0; }

    // --- depth ---
    bool enter(); // takes one level; fails with "recursion limit exceeded"
    void leave() { ++depth_; }

    // --- scalars (called with the first byte peeked, not consumed) ---
    // After the opening quote has been consumed: reads the string into out.
    bool parse_str(std::string& out);
    // Same, but may return a view into the input when there is no escape.
    // Inline for the string most often met (no escape, not near the end of
    // the input, no UTF-8 check asked for); the rest out of line. The view
    // comes back as a value, in registers; its data() is null after a fault.
    std::string_view str_view(std::string& scratch) {
        const std::size_t stop = simd::find_string_stop_in_blocks(p_, idx_, n_);
        if (stop + 16 <= n_ && p_[stop] == '"' && !utf8_) [[likely]] {
            const std::string_view out(p_ + idx_, stop - idx_);
            idx_ = stop + 1;
            return out;
        }
        return str_view_from(stop, scratch);
    }
    // When the bytes `tail` stand here (after an opening quote: a string's
    // bytes, none of them a stop, and its closing quote, maybe more),
    // consumes them. False, and nothing consumed, otherwise or when `tail` is
    // empty.
    bool take_string(std::string_view tail) {
        if (tail.empty() || tail.size() > n_ - idx_ || !simd::same_bytes(p_ + idx_, tail.data(), tail.size()))
            return false;
        idx_ += tail.size();
        return true;
    }
    // Gives back the last n bytes consumed.
    void put_back(std::size_t n) { idx_ -= n; }
    bool parse_str_view(std::string_view& out, std::string& scratch) {
        const std::string_view v = str_view(scratch);
        if (!v.data()) return false;
        out = v;
        return true;
    }
    bool ignore_str();
    bool parse_ident(const char* rest);  // e.g. "ull" after 'n'
    // Parses a number; first byte peeked ('-' or digit).
    bool parse_number(Number& out);
    bool ignore_value();
    // Reads any JSON value (held whole: takes depth).
    bool parse_value(Value& out);

    // Wrong-type error for the value at the current position: consumes a
    // scalar to describe it, or names an array/object without consuming it.
    bool peek_invalid_type(std::string_view expected);

    // After a record or value: only whitespace may remain.
    bool end();

    // Colon between a key and its value; most often right after the key.
    bool parse_object_colon() {
        if (idx_ < n_ && p_[idx_] == ':') [[likely]] {
            ++idx_;
            return true;
        }
        return parse_object_colon_after_blanks();
    }
    // Close of an array / object that a visitor has read.
    bool end_seq();
    bool end_map();
    // Closes an array (seq) or object after its visitor ran. A failed visitor
    // keeps its own error, which then takes the position reached after the
    // close was attempted (the close still skips whitespace and may consume
    // the bracket).
    bool close_after(bool ok, bool seq);

    // Next element of an array: returns 1 if an element follows, 0 at ']',
    // -1 on error. `first` is updated.
    int seq_has_next(bool& first);
    // Next key of an object: 1 if a key follows (the opening quote is peeked,
    // not consumed), 0 at '}', -1 on error.
    int map_has_next(bool& first);

private:
    int skip_ws_run(unsigned char c);
    // parse_object_colon where the colon is not the next byte.
    bool parse_object_colon_after_blanks();
    // str_view from `stop`, where its blocks stopped.
    [[gnu::noinline]] std::string_view str_view_from(std::size_t stop, std::string& scratch);
    // After a backslash: writes the escape's bytes at out (room for four);
    // answers their count, 0 after a fault.
    int parse_escape(char* out);
    bool ignore_escape();
    bool decode_hex(std::uint16_t& out);
    bool parse_integer(bool positive, Number& out);
    bool parse_number_tail(bool positive, std::uint64_t significand, Number& out);
    bool parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
    bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting_exp, double& out);
    bool parse_long_integer(bool positive, std::uint64_t significand, double& out);
    bool f64_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
    bool ignore_integer();
    bool ignore_decimal();
    bool ignore_exponent();
    void position_of(std::size_t i, std::uint32_t& line, std::uint32_t& col) const;

    const char* p_;
    std::size_t n_;
    std::size_t idx_ = 0;
    int depth_ = 128;
    bool utf8_;
    bool skipped_take_depth_ = true;
    bool deny_dup_ = false;
    bool keep_rep_ = false;
    Error err_;
    std::string scratch_;
};

// Describes a number found where another kind was expected.
std::string describe_number(const Number& n);
// Describes a value ("null", "boolean `true`", "integer `7`", "string \"x\"", ...).
std::string describe_value(const Value& v);
// Rust-style debug text of a string, quotes included.
std::string debug_string(std::string_view s);
// The text of a float in messages: shortest digits, plain notation, ".0" when whole.
std::string float_message_text(double d);

}  // namespace json
