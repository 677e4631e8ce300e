#include "json/writer.hpp"

#include "json/escapes.hpp"
#include "json/simd.hpp"
#include "platform/huge_pages.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace json {

namespace {
// 0: copy; otherwise the escape letter ('u' for \u00XX).
constexpr auto kEscape = [] {
    std::array<char, 256> t{};
    for (int i = 0; i < 0x20; ++i) t[i] = 'u';
    for (std::size_t i = 0; i < WRITTEN_SHORT_ESCAPES; ++i)
        t[static_cast<unsigned char>(SHORT_ESCAPES[i].second)] = SHORT_ESCAPES[i].first;
    return t;
}();
constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void reserve_text(std::string& out, std::size_t capacity) { platform::reserve_in_huge_pages(out, capacity); }

void write_escaped(std::string& out, std::string_view s) {
    TextWriter w(out, false, {});
    w.string(s);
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

TextWriter::TextWriter(std::string& out, bool pretty, std::string_view indent)
    : pretty(pretty), indent(indent), s_(out) {
    cur_ = s_.data() + s_.size();
    end_ = cur_;
}

TextWriter::TextWriter(TextSink& sink, bool pretty, std::string_view indent)
    : pretty(pretty), indent(indent), s_(own_), sink_(&sink) {
    cur_ = s_.data();
    end_ = cur_;
}

void TextWriter::grow(std::size_t n) {
    if (sink_) {
        // What is written goes on; the same room takes what follows. A small
        // text fits the first room; a large one soon has room for a piece.
        if (cur_ != s_.data()) sink_->take(std::string_view(s_.data(), static_cast<std::size_t>(cur_ - s_.data())));
        const std::size_t room = std::max(n, std::clamp<std::size_t>(s_.size() * 4, 4096, SINK_PIECE_BYTES));
        if (s_.size() < room) s_.resize_and_overwrite(room, [](char*, std::size_t len) { return len; });
        cur_ = s_.data();
        end_ = s_.data() + s_.size();
        return;
    }
    std::size_t used = static_cast<std::size_t>(cur_ - s_.data());
    // Room already reserved is taken whole: doubling up to it would copy the
    // text written so far again and again.
    // Past the huge-page size a step is fresh memory plus a copy of all that
    // was written, so large texts grow in steps of eight: only the pages
    // written are ever touched, and a text of 80 MB moves twice, not five times.
    const std::size_t step = s_.size() >= platform::HUGE_PAGE_WORTHY_BYTES ? 8 : 2;
    std::size_t cap = std::max<std::size_t>({used + n, s_.size() * step, 256});
    if (used + n >= LARGE_TEXT_BYTES) cap = std::max(cap, expected_large_);
    if (s_.capacity() >= used + n) cap = std::max(cap, s_.capacity());
    if (cap > s_.capacity()) {
        // Only the text written so far moves, not the unwritten rest.
        s_.resize(used);
        reserve_text(s_, cap);
    }
    // Contents past `used` are written before they are read.
    s_.resize_and_overwrite(cap, [](char*, std::size_t len) { return len; });
    cur_ = s_.data() + used;
    end_ = s_.data() + s_.size();
}

void TextWriter::finish() {
    if (finished_) return;
    finished_ = true;
    if (sink_) {
        if (cur_ != s_.data()) sink_->take(std::string_view(s_.data(), static_cast<std::size_t>(cur_ - s_.data())));
        cur_ = s_.data();
        return;
    }
    s_.resize(static_cast<std::size_t>(cur_ - s_.data()));
}

void TextWriter::grow_breaks(std::size_t want) {
    breaks_.assign(1, '\n');
    while (breaks_.size() < want + 16 * indent.size()) breaks_.append(indent);
}

void TextWriter::newline_indent(int d) { put(breaks(d)); }

void TextWriter::key(std::string_view k) {
    if (pretty) {
        if (has_value) put(',');
        newline_indent(depth);
        string(k);
        put(": ");
    } else {
        if (has_value) put(',');
        string(k);
        put(':');
    }
    has_value = true;
}

void TextWriter::quoted_key(std::string_view quoted) {
    // The separator, the line break and indentation, the key and its colon
    // in one stretch of room.
    if (pretty) {
        const std::string_view br = breaks(depth);
        char* p = need(br.size() + quoted.size() + 3);
        if (has_value) *p++ = ',';
        p = copy_bytes(p, br.data(), br.size());
        p = copy_bytes(p, quoted.data(), quoted.size());
        p[0] = ':';
        p[1] = ' ';
        cur_ = p + 2;
    } else {
        char* p = need(quoted.size() + 2);
        if (has_value) *p++ = ',';
        p = copy_bytes(p, quoted.data(), quoted.size());
        *p++ = ':';
        cur_ = p;
    }
    has_value = true;
}

void TextWriter::element() {
    if (pretty) {
        if (has_value) put(',');
        newline_indent(depth);
    } else if (has_value) {
        put(',');
    }
    has_value = true;
}

void TextWriter::uint(std::uint64_t u) {
    char* p = need(24);
    cur_ = std::to_chars(p, p + 24, u).ptr;
}

void TextWriter::sint(std::int64_t i) {
    char* p = need(24);
    cur_ = std::to_chars(p, p + 24, i).ptr;
}

void TextWriter::f64(double d) {
    std::string tmp;
    write_f64(tmp, d);
    put(tmp);
}

void TextWriter::string(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    // Copied as it is scanned; most strings need no escape and end here.
    char* d = need(n + 2);
    d[0] = '"';
    std::size_t i = simd::copy_until_string_stop(d + 1, p, n);
    if (i == n) {
        d[n + 1] = '"';
        cur_ = d + n + 2;
        return;
    }
    cur_ = d + 1 + i;
    std::size_t start = i;
    for (; i < n; i = simd::find_string_stop(p, i + 1, n)) {
        char e = kEscape[static_cast<unsigned char>(p[i])];
        put(std::string_view(p + start, i - start));
        if (e == 'u') {
            char buf[6] = {'\\', 'u', '0', '0', kHex[(static_cast<unsigned char>(p[i]) >> 4) & 15],
                           kHex[static_cast<unsigned char>(p[i]) & 15]};
            put(std::string_view(buf, 6));
        } else {
            char buf[2] = {'\\', e};
            put(std::string_view(buf, 2));
        }
        start = i + 1;
    }
    put(std::string_view(p + start, n - start));
    put('"');
}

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
