/*
 * Keeps an object's members in one vector sorted by key, so that lookups, inserts and erases find
 * their place by binary search. Bulk loading sorts once rather than inserting member by member;
 * when it keeps repeats, drop_repeated_keys can later make the keys unique again. Text output runs
 * a TextWriter over a local string, which is returned after finish.
 */
#include "json/value.hpp"

#include <algorithm>
#include <cassert>

#include "json/error.hpp"
#include "json/writer.hpp"

namespace json {

namespace {
struct KeyLess {
    bool operator()(const Member& m, std::string_view k) const { return std::string_view(m.key) < k; }
};
}  // namespace

Object Object::from_unsorted(std::vector<Member>&& members) {
    Object o;
    o.members_ = std::move(members);
    auto& v = o.members_;
    bool sorted = true;
    for (std::size_t i = 1; i < v.size(); ++i) {
        // Strictly ascending neighbours prove both order and uniqueness, so an equal pair also
        // takes the sorting path.
        if (!(v[i - 1].key < v[i].key)) {
            sorted = false;
            break;
        }
    }
    if (sorted) return o;
    // Stable sort keeps repeated keys in source order; the last one wins.
    std::stable_sort(v.begin(), v.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    // Compacts in place, skipping a member when the next one has the same key: a:1, a:2, b:3
    // becomes a:2, b:3 with w ending at 2. The w != i test avoids moving a member onto itself.
    std::size_t w = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i + 1 < v.size() && v[i + 1].key == v[i].key) continue;
        if (w != i) v[w] = std::move(v[i]);
        ++w;
    }
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(w), v.end());
    return o;
}

Object Object::from_unsorted_keeping_repeats(std::vector<Member>&& members) {
    Object o;
    o.members_ = std::move(members);
    std::stable_sort(o.members_.begin(), o.members_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    return o;
}

// Comparing neighbours is enough because sorting has put equal keys side by side.
bool Object::has_repeats() const {
    for (std::size_t i = 1; i < members_.size(); ++i)
        if (members_[i - 1].key == members_[i].key) return true;
    return false;
}

void drop_repeated_keys(Value& v) {
    if (v.is_array()) {
        for (auto& e : v.as_array()) drop_repeated_keys(e);
        return;
    }
    if (!v.is_object()) return;
    auto& o = v.as_object();
    for (auto& m : o) drop_repeated_keys(m.value);
    // The members are still in input order within each key, so the stable sort lets the last
    // occurrence win.
    if (o.has_repeats()) o = Object::from_unsorted(std::move(o.members()));
}

const Value* Object::find(std::string_view key) const {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    // lower_bound answers the first key not less than the one sought, which may be a greater key
    // or the end.
    if (it != members_.end() && it->key == key) return &it->value;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    if (it != members_.end() && it->key == key) return &it->value;
    return nullptr;
}

// The returned reference points into the vector, so a later insert or erase may invalidate it.
Value& Object::insert_or_assign(std::string key, Value value) {
    auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), KeyLess{});
    if (it != members_.end() && it->key == key) {
        it->value = std::move(value);
        return it->value;
    }
    it = members_.insert(it, Member{std::move(key), std::move(value)});
    return it->value;
}

// An equal or smaller key would break the order that the binary searches rely on.
void Object::push_back_sorted(std::string key, Value value) {
    assert(members_.empty() || members_.back().key < key);
    members_.push_back(Member{std::move(key), std::move(value)});
}

bool Object::erase(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    if (it != members_.end() && it->key == key) {
        members_.erase(it);
        return true;
    }
    return false;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

const Value* Value::get(std::string_view key) const {
    if (!is_object()) return nullptr;
    return as_object().find(key);
}

std::string Value::to_compact() const {
    std::string out;
    TextWriter w(out, false, {});
    w.value(*this);
    w.finish();
    return out;
}

std::string Value::to_pretty(std::string_view indent) const {
    std::string out;
    TextWriter w(out, true, indent);
    w.value(*this);
    w.finish();
    return out;
}

std::string Error::to_string() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace json
