// Shared helpers for the record tests: parse, read and write through the engine.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"

namespace test_support {

inline json::Value parse_or_die(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : json::Value();
}

// Message of a failed read from a parsed value; "<ok>" when the read succeeds.
template <class T>
std::string value_error(std::string_view text) {
    auto r = json::from_value<T>(parse_or_die(text));
    return r ? std::string("<ok>") : r.error().message;
}

template <class T>
std::string compact(const T& record) {
    auto t = json::to_compact(record);
    EXPECT_TRUE(t.has_value());
    return t ? *t : std::string();
}

template <class T>
std::vector<std::string_view> declared_keys() {
    const auto& d = json_record_desc(static_cast<const T*>(nullptr));
    std::vector<std::string_view> keys;
    for (const auto& f : d.fields) keys.push_back(f.key);
    return keys;
}

// The array form of a record given in object form: its members in declaration order.
template <class T>
json::Value array_form(const json::Value& object) {
    json::Array a;
    for (auto key : declared_keys<T>()) {
        const json::Value* v = object.get(key);
        a.push_back(v ? *v : json::Value());
    }
    return json::Value(std::move(a));
}

// The record's written object with one member replaced (or removed when `value` is empty).
template <class T>
std::string edited(const T& record, std::string_view key, std::string_view value) {
    json::Value v = json::to_value(record).value();
    if (value.empty()) v.as_object().erase(key);
    else v.as_object().insert_or_assign(std::string(key), parse_or_die(value));
    return v.to_compact();
}

// Keys of a compact object text, in written order (top level only).
inline std::vector<std::string> written_keys(std::string_view compact_text) {
    std::vector<std::string> keys;
    int depth = 0;
    bool in_string = false;
    std::string cur;
    bool reading_key = false;
    for (std::size_t i = 0; i < compact_text.size(); ++i) {
        char c = compact_text[i];
        if (in_string) {
            if (c == '\\') { if (reading_key) { cur += c; cur += compact_text[i + 1]; } ++i; continue; }
            if (c == '"') {
                in_string = false;
                if (reading_key) { keys.push_back(cur); reading_key = false; }
                continue;
            }
            if (reading_key) cur += c;
            continue;
        }
        if (c == '"') {
            in_string = true;
            char prev = i > 0 ? compact_text[i - 1] : '\0';
            if (depth == 1 && (prev == '{' || prev == ',')) { reading_key = true; cur.clear(); }
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
    }
    return keys;
}

// Reads a record in every form and writes it back: the object read from a
// value, from text and from its array form, and the three writers, all agree.
template <class T>
void expect_round_trip(std::string_view object_text) {
    SCOPED_TRACE(std::string(object_text.substr(0, 120)));
    auto from_val = json::from_value<T>(parse_or_die(object_text));
    ASSERT_TRUE(from_val.has_value()) << from_val.error().to_string();
    const std::string c = compact(*from_val);

    auto from_txt = json::from_text<T>(object_text);
    ASSERT_TRUE(from_txt.has_value()) << from_txt.error().to_string();
    EXPECT_EQ(compact(*from_txt), c);

    auto reread = json::from_text<T>(c);
    ASSERT_TRUE(reread.has_value()) << reread.error().to_string();
    EXPECT_EQ(compact(*reread), c);

    auto pretty = json::to_pretty(*from_val);
    ASSERT_TRUE(pretty.has_value());
    EXPECT_EQ(parse_or_die(*pretty), parse_or_die(c));
    auto from_pretty = json::from_text<T>(*pretty);
    ASSERT_TRUE(from_pretty.has_value());
    EXPECT_EQ(compact(*from_pretty), c);

    auto tree = json::to_value(*from_val);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(*tree, parse_or_die(c));
    EXPECT_EQ(tree->to_compact(), parse_or_die(c).to_compact());

    auto from_array = json::from_value<T>(array_form<T>(*tree));
    ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
    EXPECT_EQ(compact(*from_array), c);
}

}  // namespace test_support
