#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/utf8.hpp"

namespace json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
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

// Bytes that end the fast scan of a string: quote, backslash, control bytes.
constexpr auto kStop = [] {
    std::array<bool, 256> t{};
    for (int i = 0; i < 0x20; ++i) t[i] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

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

const double kPow10[] = {
    1e000, 1e001, 1e002, 1e003, 1e004, 1e005, 1e006, 1e007, 1e008, 1e009, 1e010, 1e011, 1e012, 1e013, 1e014,
    1e015, 1e016, 1e017, 1e018, 1e019, 1e020, 1e021, 1e022, 1e023, 1e024, 1e025, 1e026, 1e027, 1e028, 1e029,
    1e030, 1e031, 1e032, 1e033, 1e034, 1e035, 1e036, 1e037, 1e038, 1e039, 1e040, 1e041, 1e042, 1e043, 1e044,
    1e045, 1e046, 1e047, 1e048, 1e049, 1e050, 1e051, 1e052, 1e053, 1e054, 1e055, 1e056, 1e057, 1e058, 1e059,
    1e060, 1e061, 1e062, 1e063, 1e064, 1e065, 1e066, 1e067, 1e068, 1e069, 1e070, 1e071, 1e072, 1e073, 1e074,
    1e075, 1e076, 1e077, 1e078, 1e079, 1e080, 1e081, 1e082, 1e083, 1e084, 1e085, 1e086, 1e087, 1e088, 1e089,
    1e090, 1e091, 1e092, 1e093, 1e094, 1e095, 1e096, 1e097, 1e098, 1e099, 1e100, 1e101, 1e102, 1e103, 1e104,
    1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129, 1e130, 1e131, 1e132, 1e133, 1e134,
    1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149,
    1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159, 1e160, 1e161, 1e162, 1e163, 1e164,
    1e165, 1e166, 1e167, 1e168, 1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
    1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191, 1e192, 1e193, 1e194,
    1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207, 1e208, 1e209,
    1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219, 1e220, 1e221, 1e222, 1e223, 1e224,
    1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254,
    1e255, 1e256, 1e257, 1e258, 1e259, 1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269,
    1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284,
    1e285, 1e286, 1e287, 1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
    1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

inline bool u64_overflows(std::uint64_t sig, std::uint64_t digit) {
    constexpr std::uint64_t max = UINT64_MAX;
    return sig >= max / 10 && (sig > max / 10 || digit > max % 10);
}

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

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

bool Reader::fail_at(std::string_view msg) {
    err_.message.assign(msg);
    position_of(idx_, err_.line, err_.column);
    return false;
}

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

void Reader::fix_position() {
    if (err_.line == 0) position_of(idx_, err_.line, err_.column);
}

bool Reader::enter() {
    if (--depth_ == 0) return fail_peek(kRecursion);
    return true;
}

// ---- strings ----------------------------------------------------------------

bool Reader::decode_hex(std::uint16_t& out) {
    if (idx_ + 4 > n_) {
        idx_ = n_;
        return fail_at(kEofString);
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        std::uint8_t v = kHexVal[static_cast<unsigned char>(p_[idx_])];
        ++idx_;
        if (v == 255) return fail_at(kInvalidEscape);
        n = static_cast<std::uint16_t>((n << 4) + v);
    }
    out = n;
    return true;
}

bool Reader::parse_escape(std::string& out) {
    int ch = next();
    if (ch < 0) return fail_at(kEofString);
    switch (ch) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': {
            std::uint16_t n1 = 0;
            if (!decode_hex(n1)) return false;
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
                if (!decode_hex(n2)) return false;
                if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_at(kLoneSurrogate);
                std::uint32_t cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
                append_utf8(out, cp);
                return true;
            }
            append_utf8(out, n1);
            return true;
        }
        default:
            return fail_at(kInvalidEscape);
    }
}

bool Reader::parse_str_view(std::string_view& out, std::string& scratch) {
    scratch.clear();
    std::size_t start = idx_;
    bool copied = false;
    while (true) {
        while (idx_ < n_ && !kStop[static_cast<unsigned char>(p_[idx_])]) ++idx_;
        if (idx_ == n_) return fail_at(kEofString);
        char c = p_[idx_];
        if (c == '"') {
            if (!copied) {
                out = std::string_view(p_ + start, idx_ - start);
            } else {
                scratch.append(p_ + start, idx_ - start);
                out = scratch;
            }
            ++idx_;
            if (utf8_ && !utf8::valid(out)) return fail_at(kInvalidCodePoint);
            return true;
        }
        if (c == '\\') {
            scratch.append(p_ + start, idx_ - start);
            copied = true;
            ++idx_;
            if (!parse_escape(scratch)) return false;
            start = idx_;
            continue;
        }
        ++idx_;
        return fail_at(kControlChar);
    }
}

bool Reader::parse_str(std::string& out) {
    std::string_view v;
    if (!parse_str_view(v, scratch_)) return false;
    out.assign(v.data(), v.size());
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

bool Reader::ignore_str() {
    while (true) {
        while (idx_ < n_ && !kStop[static_cast<unsigned char>(p_[idx_])]) ++idx_;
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

bool Reader::parse_ident(const char* rest) {
    for (const char* e = rest; *e; ++e) {
        int c = next();
        if (c < 0) return fail_at(kEofValue);
        if (c != static_cast<unsigned char>(*e)) return fail_at(kExpectedIdent);
    }
    return true;
}

// ---- numbers ----------------------------------------------------------------

bool Reader::f64_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
    double f = static_cast<double>(significand);
    while (true) {
        std::uint32_t ae = exponent < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(exponent))
                                        : static_cast<std::uint32_t>(exponent);
        if (ae < std::size(kPow10)) {
            double pow = kPow10[ae];
            if (exponent >= 0) {
                f *= pow;
                if (std::isinf(f)) return fail_at(kOutOfRange);
            } else {
                f /= pow;
            }
            break;
        }
        if (f == 0.0) break;
        if (exponent >= 0) return fail_at(kOutOfRange);
        f /= 1e308;
        exponent += 308;
    }
    out = positive ? f : -f;
    return true;
}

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
    if (next_c < 0) return fail_at(kEofValue);
    if (next_c < '0' || next_c > '9') return fail_at(kInvalidNumber);
    std::int32_t exp = next_c - '0';
    while (true) {
        c = peek();
        if (c < '0' || c > '9') break;
        eat();
        std::int32_t digit = c - '0';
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
    std::int64_t fe = positive_exp ? static_cast<std::int64_t>(starting_exp) + exp
                                   : static_cast<std::int64_t>(starting_exp) - exp;
    fe = std::clamp<std::int64_t>(fe, INT32_MIN, INT32_MAX);
    return f64_from_parts(positive, significand, static_cast<std::int32_t>(fe), out);
}

bool Reader::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
    eat();
    int c;
    while (true) {
        c = peek();
        if (c < '0' || c > '9') break;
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
    if (exponent == 0) {
        if (peek() >= 0) return fail_peek(kInvalidNumber);
        return fail_peek(kEofValue);
    }
    c = peek();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
    return f64_from_parts(positive, significand, exponent, out);
}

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

bool Reader::parse_integer(bool positive, Number& out) {
    int c = next();
    if (c < 0) return fail_at(kEofValue);
    if (c == '0') {
        int p = peek();
        if (p >= '0' && p <= '9') return fail_peek(kInvalidNumber);
        return parse_number_tail(positive, 0, out);
    }
    if (c >= '1' && c <= '9') {
        std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
        while (true) {
            int p = peek();
            if (p < '0' || p > '9') return parse_number_tail(positive, sig, out);
            std::uint64_t digit = static_cast<std::uint64_t>(p - '0');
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

bool Reader::parse_number(Number& out) {
    if (peek() == '-') {
        eat();
        return parse_integer(false, out);
    }
    return parse_integer(true, out);
}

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
    // Iterative so that skipped values may nest to any depth.
    std::string frames;
    int enclosing = 0;
    while (true) {
        int c = skip_ws();
        if (c < 0) return fail_peek(kEofValue);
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
                if (enclosing) frames.push_back(static_cast<char>(enclosing));
                enclosing = 0;
                eat();
                frame = c;
                break;
            default:
                return fail_peek(kExpectedValue);
        }
        bool accept_comma;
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
                break;
            }
            eat();
            if (frames.empty()) return true;
            frame = static_cast<unsigned char>(frames.back());
            frames.pop_back();
            accept_comma = true;
        }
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

bool Reader::parse_object_colon() {
    int c = skip_ws();
    if (c == ':') {
        eat();
        return true;
    }
    if (c < 0) return fail_peek(kEofObject);
    return fail_peek(kExpectedColon);
}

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
    if (c == ',') return fail_peek(kTrailingComma);
    if (c < 0) return fail_peek(kEofObject);
    return fail_peek(kTrailingChars);
}

bool Reader::close_after(bool ok, bool seq) {
    if (ok) return seq ? end_seq() : end_map();
    Error saved = std::move(err_);
    seq ? end_seq() : end_map();
    err_ = std::move(saved);
    fix_position();
    return false;
}

int Reader::seq_has_next(bool& first) {
    int c = skip_ws();
    if (c == ']') return 0;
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
    if (c < 0) return fail_peek(kEofValue), -1;
    return 1;
}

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
    if (c < 0) return fail_peek(kEofValue), -1;
    return fail_peek(kKeyMustBeString), -1;
}

bool Reader::end() {
    if (skip_ws() >= 0) return fail_peek(kTrailingChars);
    return true;
}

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
    fail_custom(std::move(msg));
    fix_position();
    return false;
}

bool Reader::parse_value(Value& out) {
    int c = skip_ws();
    if (c < 0) return fail_peek(kEofValue);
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
                if (!parse_value(a.emplace_back())) { ok = false; break; }
            }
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
                if (!parse_str(m.key) || !parse_object_colon() || !parse_value(m.value)) { ok = false; break; }
            }
            leave();
            if (!ok) return false;
            if (!end_map()) return false;
            out = Value(Object::from_unsorted(std::move(members)));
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

std::string float_message_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string out;
    if (std::signbit(d)) out.push_back('-');
    double a = std::fabs(d);
    if (a == 0.0) return out + "0.0";
    std::string digits;
    int point = 0;
    shortest_digits(a, digits, point);
    int len = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= len) {
        out += digits;
        out.append(static_cast<std::size_t>(point - len), '0');
        out += ".0";
    } else {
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
