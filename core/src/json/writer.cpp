#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace json {

namespace {
// 0: copy; otherwise the escape letter ('u' for \u00XX).
constexpr auto kEscape = [] {
    std::array<char, 256> t{};
    for (int i = 0; i < 0x20; ++i) t[i] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

void write_escaped(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char e = kEscape[static_cast<unsigned char>(p[i])];
        if (!e) continue;
        out.append(p + start, i - start);
        if (e == 'u') {
            char buf[6] = {'\\', 'u', '0', '0', kHex[(static_cast<unsigned char>(p[i]) >> 4) & 15],
                           kHex[static_cast<unsigned char>(p[i]) & 15]};
            out.append(buf, 6);
        } else {
            char buf[2] = {'\\', e};
            out.append(buf, 2);
        }
        start = i + 1;
    }
    out.append(p + start, n - start);
    out.push_back('"');
}

void write_f64(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    if (std::signbit(d)) out.push_back('-');
    double a = std::fabs(d);
    if (a == 0.0) {
        out.append("0.0");
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    auto e = s.find('e');
    char digits[24];
    int length = 0;
    for (char c : s.substr(0, e))
        if (c != '.') digits[length++] = c;
    int exp10 = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
    int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
    int k = kk - length;
    if (0 <= k && kk <= 16) {
        out.append(digits, static_cast<std::size_t>(length));
        out.append(static_cast<std::size_t>(kk - length), '0');
        out.append(".0");
    } else if (0 < kk && kk <= 16) {
        out.append(digits, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(digits + kk, static_cast<std::size_t>(length - kk));
    } else if (-5 < kk && kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, static_cast<std::size_t>(length));
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<std::size_t>(length - 1));
        }
        out.push_back('e');
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
        out.append(eb, static_cast<std::size_t>(er.ptr - eb));
    }
}

void TextWriter::key(std::string_view k) {
    if (pretty) {
        out.append(has_value ? ",\n" : "\n");
        for (int i = 0; i < depth; ++i) out.append(indent);
        write_escaped(out, k);
        out.append(": ", 2);
    } else {
        if (has_value) out.push_back(',');
        write_escaped(out, k);
        out.push_back(':');
    }
    has_value = true;
}

void TextWriter::element() {
    if (pretty) {
        out.append(has_value ? ",\n" : "\n");
        for (int i = 0; i < depth; ++i) out.append(indent);
    } else if (has_value) {
        out.push_back(',');
    }
    has_value = true;
}

void TextWriter::uint(std::uint64_t u) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void TextWriter::sint(std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void TextWriter::f64(double d) { write_f64(out, d); }

void TextWriter::string(std::string_view s) { write_escaped(out, s); }

void TextWriter::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: null(); return;
        case Value::Kind::Bool: boolean(v.as_bool()); return;
        case Value::Kind::UInt: uint(v.as_uint()); return;
        case Value::Kind::Int: sint(v.as_int()); return;
        case Value::Kind::Float: f64(v.as_float()); return;
        case Value::Kind::String: string(v.as_string()); return;
        case Value::Kind::Array:
            begin_array();
            for (const auto& e : v.as_array()) {
                element();
                value(e);
            }
            end_array();
            return;
        case Value::Kind::Object:
            begin_object();
            for (const auto& m : v.as_object()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            return;
    }
}

}  // namespace json
