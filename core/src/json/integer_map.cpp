/*
 * Reads a JSON object with quoted decimal keys into a map whose type is known only through `slot`
 * and `elem`, either from text or from an in-memory value. Both routes parse the key as a u64,
 * then let elem fill the place that slot returns. The callers clear the map first; after a failure
 * it keeps the members read so far.
 */
#include "json/integer_map.hpp"

#include "json/reader.hpp"

namespace json {

namespace {

constexpr std::string_view kNumericKey = "invalid value: expected key to be a number in quotes";

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

bool integer_map_from_text(void* dst, Reader& r, const KindOps& elem, void* (*slot)(void* map, std::uint64_t key)) {
    int c = r.skip_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{') return r.peek_invalid_type("a map");
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = true;
    while (ok) {
        const int more = r.map_has_next(first);
        if (more <= 0) {
            ok = more == 0;
            break;
        }
        r.eat();  // the key's opening quote; the number follows it at once
        std::uint64_t key = 0;
        // The u64 kind skips leading whitespace, so without this test a key such as " 7" would
        // pass.
        if (!starts_number(r.peek())) ok = r.fail_at(kNumericKey);
        else if (!ops_of<std::uint64_t>()->from_text(&key, r)) ok = false;
        else if (r.peek() != '"') ok = r.fail_peek("expected double quote");
        else {
            r.eat();
            ok = r.parse_object_colon() && elem.from_text(slot(dst, key), r);
        }
    }
    // Errors break out of the loop instead of returning, so that leave matches the earlier enter.
    r.leave();
    return r.close_after(ok, false);
}

bool integer_map_from_value(void* dst, Value&& v, Error& err, const KindOps& elem,
                            void* (*slot)(void* map, std::uint64_t key)) {
    if (!v.is_object()) {
        err.message = "invalid type: " + describe_value(v) + ", expected a map";
        return false;
    }
    for (auto& m : v.as_object()) {
        std::uint64_t key = 0;
        Reader kr(m.key, false);
        if (!starts_number(kr.peek())) {
            err.message = kNumericKey;
            return false;
        }
        if (!ops_of<std::uint64_t>()->from_text(&key, kr)) {
            err.message = std::move(kr.error().message);
            return false;
        }
        // Characters left after the number, as in "12x", make the key invalid.
        if (kr.peek() >= 0) {
            err.message = kNumericKey;
            return false;
        }
        if (!elem.from_value(slot(dst, key), std::move(m.value), err)) return false;
    }
    return true;
}

}  // namespace json
