/*
 * Walks JSON text in memory with one cursor, idx_, over the n_ bytes at p_, and builds values,
 * hands out strings and numbers, or skips what is not wanted. A step that fails records a message
 * with line and column in err_ and answers false, 0, -1 or a view with null data, which its caller
 * passes up. A container is read as parse_value does it: enter, eat the bracket, loop over
 * seq_has_next or map_has_next, leave, then end_seq or end_map. Floating-point text is checked by
 * a syntax walk first and converted afterwards from the same bytes. The functions at the end word
 * values for error messages.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "json/escapes.hpp"
#include "json/utf8.hpp"

namespace json {

namespace {

constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingChars = "trailing characters";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursion = "recursion limit exceeded";


// Value of a hex digit by its byte, either case: 'b' and 'B' both give 11. 255 marks a byte that
// is no hex digit and cannot collide with a real value, as those end at 15.
constexpr auto kHexVal = [] {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = 255;
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        t['a' + i] = static_cast<std::uint8_t>(10 + i);
        t['A' + i] = static_cast<std::uint8_t>(10 + i);
    }
    return t;
}();


// Tells, before the multiplication is done, whether sig * 10 + digit would pass 64 bits. The
// largest value is 18446744073709551615, so with sig at 1844674407370955161 a digit of 5 still
// fits and a 6 does not; any larger sig overflows with every digit.
inline bool u64_overflows(std::uint64_t sig, std::uint64_t digit) {
    constexpr std::uint64_t max = UINT64_MAX;
    return sig >= max / 10 && (sig > max / 10 || digit > max % 10);
}

// Writes the UTF-8 form of c at out; answers its length.
int encode_utf8(char* out, std::uint32_t c) {
    // The caller provides room for four bytes. Surrogates are not refused here, so parse_escape
    // has to sort them out before it calls.
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    // U+00E9 goes this way: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// The byte a one-letter escape stands for; 0 for 'u' and for letters that
// are no escape.
constexpr auto kEscaped = [] {
    std::array<char, 256> t{};
    // parse_escape tests an entry as a truth value, so a letter standing for byte 0 could not be
    // expressed in this table.
    for (const auto& [letter, byte] : SHORT_ESCAPES) t[static_cast<unsigned char>(letter)] = byte;
    return t;
}();

}  // namespace

// ---- positions and errors ---------------------------------------------------

void Reader::position_of(std::size_t i, std::uint32_t& line, std::uint32_t& col) const {
    std::uint32_t l = 1;
    std::size_t line_start = 0;
    const char* s = p_;
    const char* end = p_ + i;
    while (true) {
        const void* nl = std::memchr(s, '\n', static_cast<std::size_t>(end - s));
        if (!nl) break;
        ++l;
        s = static_cast<const char*>(nl) + 1;
        line_start = static_cast<std::size_t>(s - p_);
    }
    line = l;
    col = static_cast<std::uint32_t>(i - line_start);
}

// For errors about a byte already eaten: idx_ is then one past it, which is exactly its column
// counted from 1. Callers that have merely peeked at the offending byte either eat it first or use
// fail_peek. The false it returns also serves as the 0 of parse_escape.
bool Reader::fail_at(std::string_view msg) {
    err_.message.assign(msg);
    position_of(idx_, err_.line, err_.column);
    return false;
}

// For errors about the byte still under the cursor, hence the + 1. At the end of input there is no
// such byte, and the cap at n_ keeps the position on the last one.
bool Reader::fail_peek(std::string_view msg) {
    err_.message.assign(msg);
    position_of(std::min(n_, idx_ + 1), err_.line, err_.column);
    return false;
}

bool Reader::fail_custom(std::string msg) {
    err_.message = std::move(msg);
    err_.line = 0;
    err_.column = 0;
    return false;
}

// Does nothing to an error that has its position, so outer readers can call it again without
// moving an inner error.
void Reader::fix_position() {
    if (err_.line == 0) position_of(idx_, err_.line, err_.column);
}

// Checks the whole input, not just what lies ahead of the cursor. On success the cursor stays put;
// on failure it is moved to the first bad byte so that the position comes out right, and reading
// cannot go on from there.
bool Reader::require_utf8() {
    const std::size_t bad = utf8::first_invalid(std::string_view(p_, n_));
    if (bad == std::string_view::npos) return true;
    idx_ = bad;
    return fail_peek(kInvalidCodePoint);
}

// depth_ counts down the levels still free and fails on reaching zero, so a starting value of 4
// admits three open containers. It is called before the bracket is eaten, so that the error points
// at the bracket. Each success must be matched by one leave once the container is done.
bool Reader::enter() {
    if (--depth_ == 0) return fail_peek(kRecursion);
    return true;
}

// ---- strings ----------------------------------------------------------------

bool Reader::decode_hex(std::uint16_t& out) {
    // All four digits are checked for at once, so the loop can index p_ without a test of its own.
    // Input that ends too early is reported at its very end, even if one of the remaining bytes is
    // no hex digit.
    if (idx_ + 4 > n_) {
        idx_ = n_;
        return fail_at(kEofString);
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        std::uint8_t v = kHexVal[static_cast<unsigned char>(p_[idx_])];
        // Advancing before the test makes the error position name the bad digit itself. For "00e9"
        // n runs through 0, 0, 14 and 14 * 16 + 9 = 233.
        ++idx_;
        if (v == 255) return fail_at(kInvalidEscape);
        n = static_cast<std::uint16_t>((n << 4) + v);
    }
    out = n;
    return true;
}

int Reader::parse_escape(char* out) {
    int ch = next();
    if (ch < 0) return fail_at(kEofString);
    if (const char e = kEscaped[static_cast<unsigned char>(ch)]) {
        out[0] = e;
        return 1;
    }
    if (ch != 'u') return fail_at(kInvalidEscape);
    std::uint16_t n1 = 0;
    if (!decode_hex(n1)) return 0;
    // A trailing surrogate cannot come first, and UTF-8 has no form for a surrogate by itself.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_at(kLoneSurrogate);
    if (n1 >= 0xD800 && n1 <= 0xDBFF) {
        int c = peek();
        if (c < 0) return fail_at(kEofString);
        if (c != '\\') {
            eat();
            return fail_at(kEndOfHexEscape);
        }
        eat();
        c = peek();
        if (c < 0) return fail_at(kEofString);
        if (c != 'u') {
            eat();
            return fail_at(kEndOfHexEscape);
        }
        eat();
        std::uint16_t n2 = 0;
        if (!decode_hex(n2)) return 0;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_at(kLoneSurrogate);
        // Each half carries ten bits. For D83D DE00 they are 0x3D and 0x200, which join to 0xF600;
        // adding 0x10000 gives U+1F600.
        std::uint32_t cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
        return encode_utf8(out, cp);
    }
    return encode_utf8(out, n1);
}

// The cursor stands on the first byte after the opening quote, and the search begins at stop.
// Bytes between the two are not examined, so the caller must have ruled out a quote, backslash or
// control byte there. Without escapes the result points into the input and costs no copy;
// otherwise it points into scratch and holds until scratch is next changed. Failure is a view with
// null data, which an empty string does not have.
std::string_view Reader::str_view_from(std::size_t stop, std::string& scratch) {
    const std::size_t start = idx_;
    idx_ = simd::find_string_stop(p_, stop, n_);
    if (idx_ == n_) return fail_at(kEofString), std::string_view();
    if (p_[idx_] == '"') {
        const std::string_view out(p_ + start, idx_ - start);
        ++idx_;
        // The check runs on the finished string, so an error is placed after the closing quote,
        // not at the bad byte.
        if (utf8_ && !utf8::valid(out)) return fail_at(kInvalidCodePoint), std::string_view();
        return out;
    }
    // Decoded into scratch, through a cursor into room taken ahead: a
    // stretch between escapes in one copy, an escape's (at most four) bytes
    // written in place.
    std::size_t used = 0;
    // Makes sure that more bytes fit after the used ones and answers where they go. Growth at
    // least doubles the buffer, so many escapes do not cause many reallocations, and new bytes
    // stay unset because they are written before they are read. Until the final resize,
    // scratch.size() is the room and used is the length. A pointer from here is void after the
    // next growth.
    const auto room = [&](std::size_t more) {
        if (scratch.size() < used + more) {
            scratch.resize_and_overwrite(std::max(scratch.size() * 2, used + more + 32),
                                         [](char*, std::size_t n) { return n; });
        }
        return scratch.data() + used;
    };
    std::size_t from = start;
    while (true) {
        const char c = p_[idx_];
        const std::size_t stretch = idx_ - from;
        // The extra 4 covers an escape right behind the stretch, which is why parse_escape can
        // write at used without asking for room again. For a\nb the copies bring used to 1, the
        // escape to 2 and the last stretch to 3.
        simd::copy_bytes(room(stretch + 4), p_ + from, stretch);
        used += stretch;
        if (c == '"') {
            ++idx_;
            // Cuts off the spare room, and with it whatever an earlier, longer string left in
            // scratch.
            scratch.resize(used);
            if (utf8_ && !utf8::valid(scratch)) return fail_at(kInvalidCodePoint), std::string_view();
            return scratch;
        }
        if (c != '\\') {
            ++idx_;
            return fail_at(kControlChar), std::string_view();
        }
        ++idx_;
        const int n = parse_escape(scratch.data() + used);
        if (n == 0) return std::string_view();
        used += static_cast<std::size_t>(n);
        from = idx_;
        idx_ = simd::find_string_stop(p_, idx_, n_);
        if (idx_ == n_) return fail_at(kEofString), std::string_view();
    }
}

bool Reader::parse_str(std::string& out) {
    const std::string_view v = str_view(scratch_);
    // Null data is the test, not emptiness: "" is a valid string whose view has length 0 and a
    // real pointer.
    if (!v.data()) return false;
    // Built whole when it needs memory: cheaper than growing the string in
    // place. Otherwise copied into the room it has (a short string fits the
    // string itself) with a few moves.
    if (v.size() > out.capacity()) {
        out = std::string(v);
    } else {
        out.resize_and_overwrite(v.size(), [v](char* d, std::size_t) {
            simd::copy_bytes(d, v.data(), v.size());
            return v.size();
        });
    }
    return true;
}

bool Reader::ignore_escape() {
    int ch = next();
    if (ch < 0) return fail_at(kEofString);
    switch (ch) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            return true;
        case 'u': {
            std::uint16_t n = 0;
            return decode_hex(n);
        }
        default:
            return fail_at(kInvalidEscape);
    }
}

// Starts past the opening quote and stores nothing. Bytes are not checked as UTF-8 on this path,
// whatever utf8_ says.
bool Reader::ignore_str() {
    while (true) {
        idx_ = simd::find_string_stop(p_, idx_, n_);
        if (idx_ == n_) return fail_at(kEofString);
        char c = p_[idx_];
        if (c == '"') {
            ++idx_;
            return true;
        }
        if (c == '\\') {
            ++idx_;
            if (!ignore_escape()) return false;
            continue;
        }
        return fail_at(kControlChar);
    }
}

// The caller has eaten the first letter, so rest is "ull" for null. What follows the word is not
// looked at: in "nullx" the x is left for the next structural step to reject.
bool Reader::parse_ident(const char* rest) {
    for (const char* e = rest; *e; ++e) {
        int c = next();
        if (c < 0) return fail_at(EOF_WHILE_PARSING_VALUE);
        if (c != static_cast<unsigned char>(*e)) return fail_at(kExpectedIdent);
    }
    return true;
}

// ---- numbers ----------------------------------------------------------------

// The syntax walk only validates; the value of a floating-point number is
// converted once, correctly rounded, by parse_number, so that every number
// this layer writes reads back to the same value.
bool Reader::f64_from_parts(bool, std::uint64_t, std::int32_t, double& out) {
    out = 0;
    return true;
}

// Starts on the 'e'. The significand matters here just for telling zero from nonzero when the
// exponent is too large to hold.
bool Reader::parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting_exp, double& out) {
    eat();
    bool positive_exp = true;
    int c = peek();
    if (c == '+') {
        eat();
    } else if (c == '-') {
        eat();
        positive_exp = false;
    }
    int next_c = next();
    if (next_c < 0) return fail_at(EOF_WHILE_PARSING_VALUE);
    // At least one digit must follow the 'e' and its sign, so "1e" and "1e+" both fail.
    if (next_c < '0' || next_c > '9') return fail_at(kInvalidNumber);
    std::int32_t exp = next_c - '0';
    while (true) {
        c = peek();
        if (c < '0' || c > '9') break;
        eat();
        std::int32_t digit = c - '0';
        // The same test as u64_overflows, for 32 signed bits: with exp at 214748364 a digit of 7
        // fits and an 8 does not. Thus 1e9999999999 is an error, while 0e9999999999 and
        // 1e-9999999999 run on to the end of their digits and are accepted.
        if (exp >= INT32_MAX / 10 && (exp > INT32_MAX / 10 || digit > INT32_MAX % 10)) {
            // Exponent overflow: an error instead of infinity, zero otherwise.
            if (significand != 0 && positive_exp) return fail_at(kOutOfRange);
            while (true) {
                c = peek();
                if (c < '0' || c > '9') break;
                eat();
            }
            out = positive ? 0.0 : -0.0;
            return true;
        }
        exp = exp * 10 + digit;
    }
    // Added in 64 bits because the sum can leave the 32-bit range: -3 - 2147483647 is -2147483650,
    // which the clamp brings to -2147483648.
    std::int64_t fe = positive_exp ? static_cast<std::int64_t>(starting_exp) + exp
                                   : static_cast<std::int64_t>(starting_exp) - exp;
    fe = std::clamp<std::int64_t>(fe, INT32_MIN, INT32_MAX);
    return f64_from_parts(positive, significand, static_cast<std::int32_t>(fe), out);
}

bool Reader::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
    eat();
    // The point needs a digit after it, whatever digits came before it (a
    // long integer arrives here with an exponent of its own).
    bool fraction = false;
    int c;
    while (true) {
        c = peek();
        if (c < '0' || c > '9') break;
        fraction = true;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (u64_overflows(significand, digit)) {
            // Further digits cannot change the significand: skip them.
            while (true) {
                c = peek();
                if (c < '0' || c > '9') break;
                eat();
            }
            if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
            return f64_from_parts(positive, significand, exponent, out);
        }
        eat();
        significand = significand * 10 + digit;
        exponent -= 1;
    }
    if (!fraction) {
        if (peek() >= 0) return fail_peek(kInvalidNumber);
        return fail_peek(EOF_WHILE_PARSING_VALUE);
    }
    c = peek();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
    return f64_from_parts(positive, significand, exponent, out);
}

// Takes over when the next digit no longer fits, with that digit still unread. Digits from here on
// are dropped from the significand and counted in the exponent: 18446744073709551616 leaves
// 1844674407370955161 with exponent 1. The value loses nothing by this, since parse_number
// converts from the text.
bool Reader::parse_long_integer(bool positive, std::uint64_t significand, double& out) {
    std::int32_t exponent = 0;
    while (true) {
        int c = peek();
        if (c >= '0' && c <= '9') {
            eat();
            exponent += 1;
        } else if (c == '.') {
            return parse_decimal(positive, significand, exponent, out);
        } else if (c == 'e' || c == 'E') {
            return parse_exponent(positive, significand, exponent, out);
        } else {
            return f64_from_parts(positive, significand, exponent, out);
        }
    }
}

// Decides the kind once the integer digits are read and known to fit 64 bits. A point or an
// exponent makes it Float even when the value is whole, as in 1.0 or 1e2.
bool Reader::parse_number_tail(bool positive, std::uint64_t significand, Number& out) {
    int c = peek();
    if (c == '.') {
        out.kind = Number::Kind::Float;
        return parse_decimal(positive, significand, 0, out.f);
    }
    if (c == 'e' || c == 'E') {
        out.kind = Number::Kind::Float;
        return parse_exponent(positive, significand, 0, out.f);
    }
    if (positive) {
        out.kind = Number::Kind::UInt;
        out.u = significand;
        return true;
    }
    // Negation is done unsigned, where wrapping is defined, and the sign of the result then tells
    // whether it fits. 5 gives -5, and 9223372036854775808 gives the lowest signed value;
    // 9223372036854775809 wraps to a positive number and 0 stays 0, so both of those go to
    // floating point.
    std::int64_t neg = static_cast<std::int64_t>(0 - significand);
    if (neg >= 0) {
        // -0 and values below the signed range become floating point.
        out.kind = Number::Kind::Float;
        out.f = -static_cast<double>(significand);
    } else {
        out.kind = Number::Kind::Int;
        out.i = neg;
    }
    return true;
}

// The minus sign, if there was one, has been eaten by the caller and arrives as positive = false.
bool Reader::parse_integer(bool positive, Number& out) {
    int c = next();
    if (c < 0) return fail_at(EOF_WHILE_PARSING_VALUE);
    if (c == '0') {
        int p = peek();
        // No leading zeros: "01" fails with the position on the 1, while "0", "0.5" and "0e1" go
        // on to the tail.
        if (p >= '0' && p <= '9') return fail_peek(kInvalidNumber);
        return parse_number_tail(positive, 0, out);
    }
    if (c >= '1' && c <= '9') {
        std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
        while (true) {
            int p = peek();
            if (p < '0' || p > '9') return parse_number_tail(positive, sig, out);
            std::uint64_t digit = static_cast<std::uint64_t>(p - '0');
            // The digit is still uneaten here, which parse_long_integer relies on to count it.
            if (u64_overflows(sig, digit)) {
                out.kind = Number::Kind::Float;
                return parse_long_integer(positive, sig, out.f);
            }
            eat();
            sig = sig * 10 + digit;
        }
    }
    return fail_at(kInvalidNumber);
}

// Integers come straight from the walk and are exact. For a float, the walk settles the syntax and
// where the number ends, and out.f is then replaced by the value of the text from start, sign
// included.
bool Reader::parse_number(Number& out) {
    std::size_t start = idx_;
    bool ok;
    if (peek() == '-') {
        eat();
        ok = parse_integer(false, out);
    } else {
        ok = parse_integer(true, out);
    }
    if (!ok || out.kind != Number::Kind::Float) return ok;
    // Correctly rounded conversion of the whole number text.
    std::size_t len = idx_ - start;
    // strtod needs a terminated string, and the input has no terminator behind the number, so the
    // text is copied. Up to 127 characters fit here with their zero; longer ones go to the heap,
    // where std::string supplies the zero.
    char small[128];
    std::string big;
    char* buf = small;
    if (len + 1 > sizeof small) {
        big.assign(p_ + start, len);
        buf = big.data();
    } else {
        std::memcpy(small, p_ + start, len);
        small[len] = 0;
    }
    double d = std::strtod(buf, nullptr);
    // A number too large for a double, such as 1e400, is refused. One too small is accepted with
    // whatever strtod rounds it to.
    if (std::isinf(d)) return fail_at(kOutOfRange);
    out.f = d;
    return true;
}

// The skipping twin of parse_exponent, without its range check: a skipped 1e999 passes. The end of
// input gives -1, which is below '0', so a missing digit there is reported as an invalid number
// too.
bool Reader::ignore_exponent() {
    eat();
    int c = peek();
    if (c == '+' || c == '-') eat();
    c = next();
    if (c < '0' || c > '9') return fail_at(kInvalidNumber);
    while (true) {
        c = peek();
        if (c < '0' || c > '9') return true;
        eat();
    }
}

bool Reader::ignore_decimal() {
    eat();
    bool digit = false;
    while (true) {
        int c = peek();
        if (c < '0' || c > '9') break;
        eat();
        digit = true;
    }
    if (!digit) return fail_peek(kInvalidNumber);
    int c = peek();
    if (c == 'e' || c == 'E') return ignore_exponent();
    return true;
}

// Reads the first digit itself. ignore_value therefore eats a minus sign before calling, but
// leaves a digit in place.
bool Reader::ignore_integer() {
    int c = next();
    if (c == '0') {
        int p = peek();
        if (p >= '0' && p <= '9') return fail_peek(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
        while (true) {
            int p = peek();
            if (p < '0' || p > '9') break;
            eat();
        }
    } else {
        return fail_at(kInvalidNumber);
    }
    int p = peek();
    if (p == '.') return ignore_decimal();
    if (p == 'e' || p == 'E') return ignore_exponent();
    return true;
}

// ---- skipping ---------------------------------------------------------------

bool Reader::ignore_value() {
    // Iterative, so that where skipped values take no depth they may nest to
    // any depth; where they do, each array and object is counted as it opens.
    std::string frames;
    // The innermost open container, as its opening bracket, or 0 for none; frames holds the ones
    // around it. Keeping the innermost apart means frames is touched only from the second level
    // on. For [{"a":1}] the '[' is pushed when the '{' opens and popped when it closes.
    int enclosing = 0;
    while (true) {
        int c = skip_ws();
        if (c < 0) return fail_peek(EOF_WHILE_PARSING_VALUE);
        int frame = 0;
        switch (c) {
            case 'n': eat(); if (!parse_ident("ull")) return false; break;
            case 't': eat(); if (!parse_ident("rue")) return false; break;
            case 'f': eat(); if (!parse_ident("alse")) return false; break;
            case '-': eat(); if (!ignore_integer()) return false; break;
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                if (!ignore_integer()) return false;
                break;
            case '"': eat(); if (!ignore_str()) return false; break;
            case '[': case '{':
                // Asked before the bracket is eaten, so the error points at it. The matching leave
                // is in the closing loop below.
                if (skipped_take_depth_ && !enter()) return false;
                if (enclosing) frames.push_back(static_cast<char>(enclosing));
                enclosing = 0;
                eat();
                frame = c;
                break;
            default:
                return fail_peek(kExpectedValue);
        }
        bool accept_comma;
        // Settles which container the cursor is in now. One just opened may close or start its
        // first item but not show a comma; after a finished value the container around it becomes
        // current, and a comma is allowed. A value with no container around it ends the skip.
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            accept_comma = true;
            frame = enclosing;
            enclosing = 0;
        } else if (!frames.empty()) {
            accept_comma = true;
            frame = static_cast<unsigned char>(frames.back());
            frames.pop_back();
        } else {
            return true;
        }
        // Closes as many containers in a row as the text does, as in "]]}". Each one closed is a
        // finished value of the one around it, so a comma becomes acceptable there.
        while (true) {
            int p = skip_ws();
            if (p == ',' && accept_comma) {
                eat();
                break;
            }
            bool closes = (p == ']' && frame == '[') || (p == '}' && frame == '{');
            if (!closes) {
                if (p < 0) return fail_peek(frame == '[' ? kEofList : kEofObject);
                if (accept_comma) return fail_peek(frame == '[' ? kListCommaOrEnd : kObjectCommaOrEnd);
                // A container just opened that does not close at once: its first item follows. A
                // stray comma, as in "[,1]", is caught when that item is read.
                break;
            }
            eat();
            if (skipped_take_depth_) leave();
            // The container just closed was the outermost one, so the value is complete.
            if (frames.empty()) return true;
            frame = static_cast<unsigned char>(frames.back());
            frames.pop_back();
            accept_comma = true;
        }
        // In an object the key and its colon are consumed here, so the outer loop has nothing but
        // values to deal with. A comma before '}' also ends up here and is reported as a key that
        // is not a string.
        if (frame == '{') {
            int p = skip_ws();
            if (p == '"') eat();
            else if (p < 0) return fail_peek(kEofObject);
            else return fail_peek(kKeyMustBeString);
            if (!ignore_str()) return false;
            p = skip_ws();
            if (p == ':') eat();
            else if (p < 0) return fail_peek(kEofObject);
            else return fail_peek(kExpectedColon);
        }
        enclosing = frame;
    }
}

// ---- structure --------------------------------------------------------------

// skip_ws past its fast cases: `c` is the byte at the cursor, at most a blank.
int Reader::skip_ws_run(unsigned char c) {
    if (c == '\n') {
        // A line break and its indentation, most often.
        const std::size_t j = simd::skip_blank_block(p_, idx_ + 1, n_);
        // A byte above a space cannot be blank, so the search is over. Otherwise the general
        // search below starts again from the same place.
        if (j < n_ && static_cast<unsigned char>(p_[j]) > ' ') {
            idx_ = j;
            return static_cast<unsigned char>(p_[j]);
        }
    } else if (c != ' ' && c != '\t' && c != '\r') {
        // Not a blank at all, perhaps another control byte: it is answered uneaten, for the caller
        // to reject.
        return c;
    }
    idx_ = simd::skip_whitespace(p_, idx_ + 1, n_);
    // Bytes are answered as 0 to 255, which keeps -1 free for the end of input.
    return idx_ < n_ ? static_cast<unsigned char>(p_[idx_]) : -1;
}

bool Reader::parse_object_colon_after_blanks() {
    int c = skip_ws();
    if (c == ':') {
        eat();
        return true;
    }
    if (c < 0) return fail_peek(kEofObject);
    return fail_peek(kExpectedColon);
}

// Called when the reader wants no more elements, whether or not the list has more. A comma
// followed by ']' is a trailing comma; anything else after it is an extra element, so a reader
// that takes two of [1,2,3] gets the error at the 3.
bool Reader::end_seq() {
    int c = skip_ws();
    if (c == ']') {
        eat();
        return true;
    }
    if (c == ',') {
        eat();
        if (skip_ws() == ']') return fail_peek(kTrailingComma);
        return fail_peek(kTrailingChars);
    }
    if (c < 0) return fail_peek(kEofList);
    return fail_peek(kTrailingChars);
}

bool Reader::end_map() {
    int c = skip_ws();
    if (c == '}') {
        eat();
        return true;
    }
    // Unlike in end_seq, what comes after the comma is not looked at.
    if (c == ',') return fail_peek(kTrailingComma);
    if (c < 0) return fail_peek(kEofObject);
    return fail_peek(kTrailingChars);
}

// Closes a container after its contents were read or failed. On failure it still tries to step
// over the closing bracket, since the cursor gives a custom error its position. That attempt may
// record an error of its own, so the first one is set aside and put back before fix_position runs.
bool Reader::close_after(bool ok, bool seq) {
    if (ok) return seq ? end_seq() : end_map();
    Error saved = std::move(err_);
    seq ? end_seq() : end_map();
    err_ = std::move(saved);
    fix_position();
    return false;
}

// Answers 1 with the cursor on the first byte of an element, 0 with it on the ']', which is left
// for end_seq, and -1 on error. The caller sets first to true before the loop and passes the same
// variable each time; it is cleared here.
int Reader::seq_has_next(bool& first) {
    int c = skip_ws();
    if (c == ']') return 0;
    // A comma before the first element is not taken as a separator. For "[,1]" the answer is 1
    // with the cursor on the comma, and the value reader reports it.
    if (c == ',' && !first) {
        eat();
        c = skip_ws();
    } else if (c >= 0) {
        if (first) first = false;
        else return fail_peek(kListCommaOrEnd), -1;
    } else {
        return fail_peek(kEofList), -1;
    }
    if (c == ']') return fail_peek(kTrailingComma), -1;
    if (c < 0) return fail_peek(EOF_WHILE_PARSING_VALUE), -1;
    return 1;
}

// Works like seq_has_next, but 1 promises that the cursor is on the opening quote of a key. The
// caller must eat that quote before it reads the key.
int Reader::map_has_next(bool& first) {
    int c = skip_ws();
    if (c == '}') return 0;
    if (c == ',' && !first) {
        eat();
        c = skip_ws();
    } else if (c >= 0) {
        if (first) first = false;
        else return fail_peek(kObjectCommaOrEnd), -1;
    } else {
        return fail_peek(kEofObject), -1;
    }
    if (c == '"') return 1;
    if (c == '}') return fail_peek(kTrailingComma), -1;
    if (c < 0) return fail_peek(EOF_WHILE_PARSING_VALUE), -1;
    return fail_peek(kKeyMustBeString), -1;
}

bool Reader::end() {
    if (skip_ws() >= 0) return fail_peek(kTrailingChars);
    return true;
}

// Needs the cursor on the first byte of the value, blanks already skipped, and answers false in
// every case. A scalar is read in full to be quoted in the message, so the position falls behind
// it, and a malformed one gives its own syntax error instead. Arrays and objects are named without
// being entered.
bool Reader::peek_invalid_type(std::string_view expected) {
    std::string found;
    int c = peek();
    switch (c) {
        case 'n':
            eat();
            if (!parse_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            eat();
            if (!parse_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            eat();
            if (!parse_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number n;
            if (!parse_number(n)) return false;
            found = describe_number(n);
            break;
        }
        case '"': {
            eat();
            std::string_view s;
            if (!parse_str_view(s, scratch_)) return false;
            found = "string " + debug_string(s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            return fail_peek(kExpectedValue);
    }
    std::string msg = "invalid type: ";
    msg += found;
    msg += ", expected ";
    msg += expected;
    // The message is custom, so it has no position until fix_position takes the cursor's.
    fail_custom(std::move(msg));
    fix_position();
    return false;
}

// Calls itself for elements and members, with enter bounding how deep that goes. After a failure
// out is not to be relied on: when a repeated key is refused, the object has been assigned
// already.
bool Reader::parse_value(Value& out) {
    int c = skip_ws();
    if (c < 0) return fail_peek(EOF_WHILE_PARSING_VALUE);
    switch (c) {
        case 'n': eat(); if (!parse_ident("ull")) return false; out = Value(); return true;
        case 't': eat(); if (!parse_ident("rue")) return false; out = Value(true); return true;
        case 'f': eat(); if (!parse_ident("alse")) return false; out = Value(false); return true;
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number n;
            if (!parse_number(n)) return false;
            switch (n.kind) {
                case Number::Kind::UInt: out = Value(n.u); break;
                case Number::Kind::Int: out = Value(n.i); break;
                case Number::Kind::Float: out = Value(n.f); break;
            }
            return true;
        }
        case '"': {
            eat();
            std::string s;
            if (!parse_str(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case '[': {
            if (!enter()) return false;
            eat();
            Array a;
            bool first = true;
            bool ok = true;
            while (true) {
                int h = seq_has_next(first);
                if (h < 0) { ok = false; break; }
                if (h == 0) break;
                // The element is read directly into its slot. The reference stays good because
                // nothing is added to this array until the call returns.
                if (!parse_value(a.emplace_back())) { ok = false; break; }
            }
            // Reached on success and failure alike, so the level taken by enter is given back
            // either way.
            leave();
            if (!ok) return false;
            if (!end_seq()) return false;
            out = Value(std::move(a));
            return true;
        }
        case '{': {
            if (!enter()) return false;
            eat();
            std::vector<Member> members;
            bool first = true;
            bool ok = true;
            while (true) {
                int h = map_has_next(first);
                if (h < 0) { ok = false; break; }
                if (h == 0) break;
                eat();
                Member& m = members.emplace_back();
                // The order is that of the text, and the first part to fail stops the rest,
                // leaving its error in err_.
                if (!parse_str(m.key) || !parse_object_colon() || !parse_value(m.value)) { ok = false; break; }
            }
            leave();
            if (!ok) return false;
            if (!end_map()) return false;
            // Taken before the move empties the vector. An object smaller than this count has
            // merged repeated keys, which is how a duplicate is noticed.
            std::size_t read = members.size();
            out = Value(keep_rep_ ? Object::from_unsorted_keeping_repeats(std::move(members))
                                  : Object::from_unsorted(std::move(members)));
            if (deny_dup_ && out.as_object().size() != read) return fail_at("duplicate key");
            return true;
        }
        default:
            return fail_peek(kExpectedValue);
    }
}

// ---- descriptions -----------------------------------------------------------

namespace {
// Shortest round-trip digits and decimal exponent: value = 0.d1d2... * 10^point.
void shortest_digits(double d, std::string& digits, int& point) {
    // Without a precision, to_chars writes the fewest digits that read back to the same double.
    // 1500 comes out as 1.5e+03, so digits becomes "15" and point 3 + 1 = 4, for 0.15 * 10^4. A
    // sign would be lost, so the caller passes the absolute value.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    auto e = s.find('e');
    std::string_view mant = s.substr(0, e);
    int exp10 = std::stoi(std::string(s.substr(e + 1)));
    digits.clear();
    for (char c : mant)
        if (c >= '0' && c <= '9') digits.push_back(c);
    point = exp10 + 1;
}
}  // namespace

// Writes a finite double without an exponent and with a point in it, so that a whole number such
// as 1 reads "1.0" and is not taken for an integer.
std::string float_message_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string out;
    // signbit and not a comparison, because -0.0 < 0 is false and the minus would be lost.
    if (std::signbit(d)) out.push_back('-');
    double a = std::fabs(d);
    if (a == 0.0) return out + "0.0";
    std::string digits;
    int point = 0;
    shortest_digits(a, digits, point);
    int len = static_cast<int>(digits.size());
    // 0.00015 has digits "15" and point -3: "0.", three zeros, then the digits.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= len) {
        // 1500 has digits "15" and point 4, so two zeros fill up the integer part before ".0".
        out += digits;
        out.append(static_cast<std::size_t>(point - len), '0');
        out += ".0";
    } else {
        // The point falls inside the digits: "125" with point 2 gives 12.5.
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::UInt: return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Int: return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float: return "floating point `" + float_message_text(n.f) + "`";
    }
    return {};
}

// Uses the same words as peek_invalid_type, so a message reads alike whether the value came from
// text or was already built.
std::string describe_value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
        case Value::Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
        case Value::Kind::Float: return "floating point `" + float_message_text(v.as_float()) + "`";
        case Value::Kind::String: return "string " + debug_string(v.as_string());
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    return {};
}

// Puts s in double quotes and escapes what would be unreadable in a message. Bytes with a short
// escape are dealt with first; the rest is taken one UTF-8 character at a time, so a multi-byte
// character is copied whole.
std::string debug_string(std::string_view s) {
    std::string out = "\"";
    out.reserve(s.size() + 2);
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\0': out += "\\0"; ++i; continue;
            default: break;
        }
        std::uint32_t cp = 0;
        std::size_t len = utf8::decode(s.substr(i), cp);
        if (len == 0) {
            // Not UTF-8 (only byte input can get here): show the byte.
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
            continue;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
            out += buf;
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace json
