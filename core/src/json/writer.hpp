// Compact and pretty JSON text writer. One flag, `has_value`, tells whether
// the object or array being written has received a member yet; nested
// containers reset and restore it, exactly as the pretty layout needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"

namespace json {

class TextWriter {
public:
    TextWriter(std::string& out, bool pretty, std::string_view indent) : out(out), pretty(pretty), indent(indent) {}

    void begin_object() { out.push_back('{'); ++depth; has_value = false; }
    void begin_array() { out.push_back('['); ++depth; has_value = false; }
    // Separator, indentation and the quoted key with its colon.
    void key(std::string_view k);
    // Separator and indentation before an array element.
    void element();
    void end_object() { close('}'); }
    void end_array() { close(']'); }

    void null() { out.append("null", 4); }
    void boolean(bool b) { b ? out.append("true", 4) : out.append("false", 5); }
    void uint(std::uint64_t u);
    void sint(std::int64_t i);
    void f64(double d);
    void string(std::string_view s);
    void value(const Value& v);

    bool fail(std::string msg) { err.message = std::move(msg); return false; }

    std::string& out;
    bool pretty;
    std::string_view indent;
    int depth = 0;
    bool has_value = false;
    Error err;

private:
    void newline_indent(int d) {
        out.push_back('\n');
        for (int i = 0; i < d; ++i) out.append(indent);
    }
    void close(char c) {
        --depth;
        if (pretty && has_value) newline_indent(depth);
        out.push_back(c);
        has_value = true;
    }
};

// Appends s as a JSON string (quotes included) with the system's escapes.
void write_escaped(std::string& out, std::string_view s);
// Shortest round-trip text of a finite double ("1.0", "1e20", "1.5e-7").
void write_f64(std::string& out, double d);

}  // namespace json
