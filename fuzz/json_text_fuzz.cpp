// Fuzz target for the JSON text readers: any input must give a value or the
// reader's error, never a crash or a hang; whatever reads back must write and
// re-read to the same thing. Built by fuzz/run.sh with the shared driver in
// fuzz_target.cpp.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_target.hpp"

#include "ai_settings/object_metadata.hpp"
#include "json/record.hpp"
#include "settings_trace/events.hpp"
#include "vede/model/predicate.hpp"

namespace fuzzrec {
// One list feeds both macros below, so the enum's declaration and its definition cannot drift
// apart; a new kind is added here.
#define FUZZ_KIND(X) X(Alpha, "ALPHA") X(Beta, "BETA") X(Unknown, "UNKNOWN")
JSON_ENUM(FuzzKind, FUZZ_KIND)
JSON_ENUM_DEF(FuzzKind, FUZZ_KIND)

struct Inner {
    std::string id;
    std::optional<std::uint32_t> n;
    FuzzKind kind = FuzzKind::Unknown;
};
JSON_RECORD(Inner);
JSON_RECORD_DEF(Inner, json::Unknown::Refuse, JSON_F(id), JSON_F(n), JSON_F(kind, json::defaulted));

// Mixes field shapes in one record: scalars of several widths, a raw json::Value, and Inner nested
// in a vector, a map and an optional. Inner is declared with Refuse and Outer with Skip, so both
// policies for unknown members are in play in one input.
struct Outer {
    std::string name;
    std::uint64_t revision = 0;
    std::int32_t exit_code = 0;
    bool flag = false;
    std::vector<Inner> items;
    std::set<std::string> tags;
    std::map<std::string, std::string> labels;
    std::map<std::string, Inner> by_id;
    json::Value extra;
    std::optional<Inner> maybe;
    // Holds 0 to 255, so 256 in the text is a number this field cannot represent.
    std::optional<std::uint8_t> small;
    double ratio = 0;
};
JSON_RECORD(Outer);
JSON_RECORD_DEF(Outer, json::Unknown::Skip, JSON_F(name), JSON_F(revision, json::defaulted),
                JSON_F(exit_code, json::defaulted), JSON_F(flag, json::defaulted), JSON_F(items, json::defaulted),
                JSON_F(tags, json::defaulted), JSON_F(labels, json::defaulted), JSON_F(by_id, json::defaulted),
                JSON_F(extra), JSON_F(maybe), JSON_F(small), JSON_F(ratio, json::defaulted));

struct Wide {
    // Can pass the 64-bit limit of a value tree: 18446744073709551616 (2 to the 64th) fits here
    // but not there, which is the case the error branch of record_roundtrip allows.
    unsigned __int128 big = 0;
    std::map<FuzzKind, std::int64_t> weights;
    std::vector<std::string> notes;
};
JSON_RECORD(Wide);
JSON_RECORD_DEF(Wide, json::Unknown::Refuse, JSON_F(big), JSON_F(weights, json::defaulted),
                JSON_F(notes, json::defaulted | json::skip_if_empty));
}  // namespace fuzzrec

namespace {

using fuzz::check;

// Takes a record that was already read and sends it through compact text, pretty text and a value
// tree. Each result is compared by its compact text with the first one, so T needs no equality
// operator.
template <class T>
void record_roundtrip(const T& rec) {
    auto compact = json::to_compact(rec);
    check(compact.has_value(), "compact write");
    auto again = json::from_text<T>(*compact);
    check(again.has_value(), "compact re-read");
    check(json::to_compact(*again).value() == *compact, "compact stable");
    auto pretty = json::to_pretty(rec);
    auto again2 = json::from_text<T>(*pretty);
    check(again2.has_value() && json::to_compact(*again2).value() == *compact, "pretty stable");
    // A value tree cannot hold integers beyond 64 bits; everything else must go through.
    if (auto value = json::to_value(rec)) {
        auto again3 = json::from_value<T>(*value);
        check(again3.has_value() && json::to_compact(*again3).value() == *compact, "value stable");
    } else {
        // The message is compared word for word, so rewording it in the JSON library makes this
        // check abort.
        check(value.error().message == "number out of range", "value write error");
    }
}

}  // namespace

void fuzz::one(const char* data, std::size_t size) {
    std::string_view text(data, size);
    if (auto v = json::parse(text)) {
        auto compact = v->to_compact();
        auto back = json::parse(compact);
        check(back.has_value() && back->to_compact() == compact, "value compact round trip");
        auto pretty = json::parse(v->to_pretty());
        check(pretty.has_value() && pretty->to_compact() == compact, "value pretty round trip");
        // The move may empty the tree, so further checks on v belong above this line.
        if (auto r = json::from_value<fuzzrec::Outer>(std::move(*v))) record_roundtrip(*r);
    } else {
        check(!v.error().message.empty(), "error text");
    }
    (void)json::parse_bytes(text);
    // Runs even when json::parse refused the input, so the record readers meet malformed text too.
    if (auto r = json::from_text<fuzzrec::Outer>(text)) record_roundtrip(*r);
    if (auto r = json::from_bytes<fuzzrec::Outer>(text)) record_roundtrip(*r);
    (void)json::from_text<fuzzrec::FuzzKind>(text);
    if (auto r = json::from_text<fuzzrec::Wide>(text)) record_roundtrip(*r);
    if (auto r = json::from_text<ai_settings::AIModelRecord>(text)) record_roundtrip(*r);
    if (auto r = json::from_text<settings_trace::SettingsTraceEvent>(text)) record_roundtrip(*r);
    if (auto r = json::from_text<vede::model::Predicate>(text)) record_roundtrip(*r);
    // Parsed afresh because the first tree was given away. Only the last of the three reads may
    // move this one, as the earlier reads leave it to the next.
    if (auto v = json::parse(text)) {
        if (auto r = json::from_value<settings_trace::SettingsTraceEvent>(*v)) record_roundtrip(*r);
        if (auto r = json::from_value<vede::model::Predicate>(*v)) record_roundtrip(*r);
        if (auto r = json::from_value<ai_settings::AIModelRecord>(std::move(*v))) record_roundtrip(*r);
    }
    (void)json::option_from_text<fuzzrec::Inner>(text);
}
