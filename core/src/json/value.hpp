// In-memory JSON value. Objects keep their members sorted by key in ascending
// byte order, so a value printed later lists its members in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;
struct Member;

using Array = std::vector<Value>;

// Members sorted by key (byte order), each key once. Only the record engine's
// buffered content holds a key more than once (from_unsorted_keeping_repeats),
// and it never hands such an object on.
class Object {
public:
    Object() = default;
    // Defined after Member is complete.
    ~Object();
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;

    // Takes members in any order; a repeated key keeps its last value.
    static Object from_unsorted(std::vector<Member>&& members);
    // Takes members in any order; a repeated key stays, its occurrences
    // adjacent and in input order.
    static Object from_unsorted_keeping_repeats(std::vector<Member>&& members);
    // Whether some key stands more than once (only after the call above).
    bool has_repeats() const;

    std::size_t size() const;
    bool empty() const;

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Inserts or replaces; returns the stored value.
    Value& insert_or_assign(std::string key, Value value);
    // Appends a member whose key sorts after every present key (no check in
    // release builds beyond an assertion); used by writers that know the order.
    void push_back_sorted(std::string key, Value value);
    bool erase(std::string_view key);

    std::vector<Member>::iterator begin();
    std::vector<Member>::iterator end();
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    std::vector<Member>& members() { return members_; }
    const std::vector<Member>& members() const { return members_; }

    friend bool operator==(const Object& a, const Object& b);

private:
    std::vector<Member> members_;
};

class Value {
public:
    enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(std::uint64_t u) : v_(u) {}
    Value(unsigned u) : v_(std::uint64_t{u}) {}
    // Non-negative signed values are held as unsigned, like the reader does.
    Value(std::int64_t i) { set_signed(i); }
    Value(int i) { set_signed(i); }
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(json::Array a) : v_(std::move(a)) {}
    Value(json::Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }
    bool is_number() const { auto k = kind(); return k == Kind::UInt || k == Kind::Int || k == Kind::Float; }

    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    double as_float() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const json::Array& as_array() const { return std::get<json::Array>(v_); }
    json::Array& as_array() { return std::get<json::Array>(v_); }
    const json::Object& as_object() const { return std::get<json::Object>(v_); }
    json::Object& as_object() { return std::get<json::Object>(v_); }

    // Member lookup on an object; nullptr when absent or not an object.
    const Value* get(std::string_view key) const;

    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

    // Compact text of the value (members in stored order).
    std::string to_compact() const;
    // Pretty text with the given indentation unit.
    std::string to_pretty(std::string_view indent = "  ") const;

private:
    void set_signed(std::int64_t i) {
        if (i >= 0) v_ = static_cast<std::uint64_t>(i);
        else v_ = i;
    }
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, json::Array,
                 json::Object>
        v_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member& a, const Member& b) = default;
};

// Keeps the last of each repeated key, in every object of the value.
void drop_repeated_keys(Value& v);

inline Object::~Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::iterator Object::begin() { return members_.begin(); }
inline std::vector<Member>::iterator Object::end() { return members_.end(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }

}  // namespace json
