// Our side of the JSON differential test: the test records of the reference
// program (src/main.rs), declared with the record engine. Reads the same case
// lines ("<target> <mode> <input as hex>") and prints verdicts in the same
// format, so the two outputs compare line by line.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "headless/domain/executor_records.hpp"
#include "headless/domain/work_records.hpp"
#include "json/record.hpp"

namespace oracle {

// The pairs of enumerator and text are kept in one list, which the declaration and the definition
// below both expand. A colour added here reaches both at once; writing the list out twice would
// let them drift apart.
#define ORACLE_COLOR(X) X(Red, "RED") X(Green, "GREEN") X(Blue, "BLUE")
JSON_ENUM(Color, ORACLE_COLOR)
JSON_ENUM_DEF(Color, ORACLE_COLOR)

#define ORACLE_MONO(X) X(Only, "ONLY")
JSON_ENUM(Mono, ORACLE_MONO)
JSON_ENUM_DEF(Mono, ORACLE_MONO)

#define ORACLE_DUO(X) X(Yes, "YES") X(No, "NO")
JSON_ENUM(Duo, ORACLE_DUO)
JSON_ENUM_DEF(Duo, ORACLE_DUO)

struct Widths {
    std::uint8_t a = 0;
    std::uint16_t b = 0;
    std::uint32_t c = 0;
    std::uint64_t d = 0;
    std::int32_t e = 0;
    // The one member without an initialiser here: its starting value is whatever json::Usize gives
    // itself, while the others start at 0.
    json::Usize g;
};
JSON_RECORD(Widths);
// The description knows just the members named here, so a member added to the struct has to be
// added to this list too.
JSON_RECORD_DEF(Widths, json::Unknown::Skip, JSON_F(a), JSON_F(b), JSON_F(c), JSON_F(d), JSON_F(e), JSON_F(g));

// Carries Unknown::Refuse where Widths carries Unknown::Skip, so the two records put both policies
// for unexpected keys to the test.
struct Strict {
    std::string name;
    bool flag = false;
    std::optional<std::string> note;
    std::filesystem::path dir;
};
JSON_RECORD(Strict);
JSON_RECORD_DEF(Strict, json::Unknown::Refuse, JSON_F(name), JSON_F(flag), JSON_F(note), JSON_F(dir));

struct Defaults {
    std::string id;
    std::uint32_t count = 0;
    std::vector<std::string> tags;
    std::string label;
    // Green is not the first colour in the list, so a result that kept this initialiser can be
    // told from one that fell back to the first enumerator.
    Color shade = Color::Green;
    std::optional<std::string> extra;
};
JSON_RECORD(Defaults);
// `id` and `label` carry no flag and stand among defaulted members, so one record covers both
// kinds; flags combine with `|`, as on `extra`.
JSON_RECORD_DEF(Defaults, json::Unknown::Skip, JSON_F(id), JSON_F(count, json::defaulted),
                JSON_F(tags, json::defaulted), JSON_F(label), JSON_F(shade, json::defaulted),
                JSON_F(extra, json::defaulted | json::skip_if_none));

// The signed widths that Widths lacks: 8, 16 and 64 bits here, 32 bits there.
struct Signed {
    std::int8_t h = 0;
    std::int16_t i = 0;
    std::int64_t j = 0;
};
JSON_RECORD(Signed);
JSON_RECORD_DEF(Signed, json::Unknown::Skip, JSON_F(h), JSON_F(i), JSON_F(j));

struct One {
    std::string v;
};
JSON_RECORD(One);
JSON_RECORD_DEF(One, json::Unknown::Skip, JSON_F(v));

// Same shape as Nothing, with no members at all; the two differ in the policy for unknown keys,
// Refuse here and Skip there.
struct Empty {};
JSON_RECORD(Empty);
JSON_RECORD_DEF_EMPTY(Empty, json::Unknown::Refuse);

struct Solo {
    std::uint8_t v = 0;
};
JSON_RECORD(Solo);
JSON_RECORD_DEF(Solo, json::Unknown::Refuse, JSON_F(v));

struct Nothing {};
JSON_RECORD(Nothing);
JSON_RECORD_DEF_EMPTY(Nothing, json::Unknown::Skip);

// Reused as a plain member, a list element and an optional in Outer, as a member of HeldC, and as
// the mapped type of the "Records" target. A change here shifts the verdicts of all of these.
struct Inner {
    std::uint8_t x = 0;
    Color color = Color::Red;
};
JSON_RECORD(Inner);
JSON_RECORD_DEF(Inner, json::Unknown::Refuse, JSON_F(x), JSON_F(color));

struct Outer {
    Inner inner;
    std::vector<Inner> items;
    std::optional<Inner> opt;
    // A std::set holds an element once and iterates in sorted order, so if ["b","a","b"] is
    // accepted, it can only be written back as a, then b. Order and repeats of the input are not
    // kept.
    std::set<std::string> set;
    std::map<std::string, std::uint16_t> map;
    json::Value any;
    std::set<Color> colors;
};
JSON_RECORD(Outer);
JSON_RECORD_DEF(Outer, json::Unknown::Skip, JSON_F(inner), JSON_F(items), JSON_F(opt), JSON_F(set), JSON_F(map),
                JSON_F(any), JSON_F(colors));

struct Mixed {
    double f = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::vector<std::uint32_t>> grid;
    std::optional<std::map<std::string, std::vector<std::int32_t>>> omap;
    bool flag = false;
    std::optional<Color> tint;
    std::optional<std::uint64_t> big;
};
JSON_RECORD(Mixed);
JSON_RECORD_DEF(Mixed, json::Unknown::Skip, JSON_F(f), JSON_F(bytes), JSON_F(grid), JSON_F(omap), JSON_F(flag),
                JSON_F(tint, json::defaulted), JSON_F(big, json::defaulted));

// Recursive: each level opens a record and a list.
struct Tree {
    // The type is still incomplete at this point. std::vector allows that for its element type,
    // while a std::optional<Tree> member would not compile.
    std::vector<Tree> kids;
    std::optional<Color> c;
};
JSON_RECORD(Tree);
JSON_RECORD_DEF(Tree, json::Unknown::Skip, JSON_F(kids, json::defaulted), JSON_F(c, json::defaulted));

// Flattened member: the carrier's own members first, the rest to `meta`.
struct Meta {
    std::string id;
    std::uint8_t n = 0;
    std::optional<std::string> note;
    Color shade = Color::Red;
};
JSON_RECORD(Meta);
JSON_RECORD_DEF(Meta, json::Unknown::Skip, JSON_F(id), JSON_F(n), JSON_F(note), JSON_F(shade));

// The flattened member sits between two plain ones, so its place in the order shows in the output.
// The keys of Meta (id, n, note, shade) do not overlap with kind and level.
struct Carrier {
    std::string kind;
    Meta meta;
    std::uint16_t level = 0;
};
JSON_RECORD(Carrier);
JSON_RECORD_DEF(Carrier, json::Unknown::Skip, JSON_F(kind), JSON_F(meta, json::flatten), JSON_F(level));

// Internally tagged, variants refusing unknown members.
struct EventStart {
    std::string id;
    std::uint64_t at = 0;
};
JSON_RECORD(EventStart);
// The given name replaces the C++ type name in the description and equals the second text of the
// matching JSON_VARIANT in Event.
JSON_RECORD_DEF_NAMED(EventStart, "Start", json::Unknown::Refuse, JSON_F(id), JSON_F(at));

struct EventStop {
    std::string id;
    std::optional<std::int32_t> code;
    Color shade = Color::Red;
};
JSON_RECORD(EventStop);
JSON_RECORD_DEF_NAMED(EventStop, "Stop", json::Unknown::Refuse, JSON_F(id), JSON_F(code), JSON_F(shade));

struct EventIdle {};
JSON_RECORD(EventIdle);
// Written out by hand to pair the name "Idle" with an empty member list. The unnamed pointer
// parameter is never read; it only selects the overload for this type. The static is built on the
// first call and lives until the program ends, so the returned reference stays valid.
const json::RecordDesc& json_record_desc(const EventIdle*) {
    static const json::RecordDesc desc = json::make_record_desc("Idle", json::Unknown::Refuse, {});
    return desc;
}

struct Event {
    std::variant<EventStart, EventStop, EventIdle> v;
};
JSON_TAGGED(Event);
// No JSON_VARIANT names a C++ type, so the entries have to stand in the same order as the
// alternatives of the std::variant: EventStart, EventStop, EventIdle.
JSON_TAGGED_DEF(Event, v, json::Tagging::Internal, "type", "", JSON_VARIANT("start", "Start"),
                JSON_VARIANT("stop", "Stop"), JSON_VARIANT("idle", "Idle"));

// Internally tagged, unknown members skipped.
struct LooseA {
    std::uint8_t x = 0;
};
JSON_RECORD(LooseA);
JSON_RECORD_DEF_NAMED(LooseA, "A", json::Unknown::Skip, JSON_F(x));

struct LooseB {
    std::string y;
    std::optional<bool> z;
};
JSON_RECORD(LooseB);
JSON_RECORD_DEF_NAMED(LooseB, "B", json::Unknown::Skip, JSON_F(y), JSON_F(z));

struct Loose {
    std::variant<LooseA, LooseB> v;
};
JSON_TAGGED(Loose);
JSON_TAGGED_DEF(Loose, v, json::Tagging::Internal, "t", "", JSON_VARIANT("A", "A"), JSON_VARIANT("B", "B"));

// Adjacently tagged: unit, newtype string, newtype enumeration.
struct Pred {
    // std::monostate stands for the variant without content. Being the first alternative, it is
    // also what a default-constructed Pred holds.
    std::variant<std::monostate, std::string, Color> v;
};
JSON_TAGGED(Pred);
JSON_TAGGED_DEF(Pred, v, json::Tagging::Adjacent, "kind", "value", JSON_VARIANT("NONE", "None"),
                JSON_VARIANT("NAME", "Name"), JSON_VARIANT("HUE", "Hue"));

// Internally tagged, its content holding a record, a value, a map and another
// internally tagged enumeration: all of them read from buffered content.
struct HeldC {
    Inner inner;
    json::Value any;
    std::map<std::string, std::uint8_t> m;
    // Puts a second tag inside the first: Held is told apart by "h", and the Event in here by
    // "type".
    std::optional<Event> ev;
};
JSON_RECORD(HeldC);
JSON_RECORD_DEF_NAMED(HeldC, "C", json::Unknown::Skip, JSON_F(inner), JSON_F(any), JSON_F(m), JSON_F(ev));

struct Held {
    std::variant<HeldC> v;
};
JSON_TAGGED(Held);
JSON_TAGGED_DEF(Held, v, json::Tagging::Internal, "h", "", JSON_VARIANT("C", "C"));

// Tagged enumerations inside a record.
struct Bag {
    Pred p;
    std::optional<Event> ev;
    std::vector<Pred> list;
};
JSON_RECORD(Bag);
JSON_RECORD_DEF(Bag, json::Unknown::Skip, JSON_F(p), JSON_F(ev, json::defaulted), JSON_F(list, json::defaulted));

struct Big {
    // A compiler extension, not standard C++. It reaches 2^128 - 1, so numbers above UINT64_MAX
    // can be tested.
    unsigned __int128 t = 0;
    std::optional<unsigned __int128> o;
};
JSON_RECORD(Big);
JSON_RECORD_DEF(Big, json::Unknown::Skip, JSON_F(t), JSON_F(o, json::defaulted));

struct Hues {
    // Object keys in JSON are strings, so a Color has to pass through its text to serve as one.
    // The "HueMap" target reads this same map type on its own, without a record around it.
    std::map<Color, std::uint8_t> m;
    std::vector<std::string> tags;
    std::map<std::string, std::uint8_t> extra;
};
JSON_RECORD(Hues);
JSON_RECORD_DEF(Hues, json::Unknown::Skip, JSON_F(m), JSON_F(tags, json::defaulted | json::skip_if_empty),
                JSON_F(extra, json::defaulted | json::skip_if_empty));

// An optional member whose key must be present.
struct Req {
    std::optional<std::string> k;
    std::uint8_t v = 0;
};
JSON_RECORD(Req);
JSON_RECORD_DEF(Req, json::Unknown::Skip, JSON_F(k, json::key_required), JSON_F(v));

// Keeps a verdict on one line; injective.
std::string esc(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Doubling the backslash is what keeps two different inputs apart: a real newline becomes the
    // two characters \n, while a backslash followed by n becomes the three characters \\n.
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// The message is part of the verdict, so a different wording counts as a difference even when both
// sides reject the input.
std::string err_line(const json::Error& e) { return "ERR " + esc(e.to_string()); }

// Turns a read result into a verdict by writing the value back in three ways. A failed read ends
// here with its error; if several writers fail, the first in the order compact, pretty, tree is
// reported, as a line starting "WRITE-ERR ERR ".
template <class T>
std::string show(const json::Result<T>& r) {
    if (!r) return err_line(r.error());
    auto compact = json::to_compact(*r);
    auto pretty = json::to_pretty(*r);
    auto tree = json::to_value(*r);
    if (!compact) return "WRITE-ERR " + err_line(compact.error());
    if (!pretty) return "WRITE-ERR " + err_line(pretty.error());
    if (!tree) return "WRITE-ERR " + err_line(tree.error());
    // Three tab-separated fields: the value written directly, the indented form, and the compact
    // text of the tree built from it. The indented form may span lines, which esc folds into one.
    return "OK " + esc(*compact) + "\t" + esc(*pretty) + "\t" + esc(tree->to_compact());
}

// Picks the way in by `mode`; T is the type to read. All paths end in show, apart from a failed
// parse in the modes that build a tree first.
template <class T>
std::string read(std::string_view mode, std::string_view input) {
    // serde_json's typed readers: a skipped value takes no depth.
    if (mode == "text") return show(json::from_text<T>(input, json::Nesting::ReadValues));
    if (mode == "bytes") return show(json::from_bytes<T>(input, json::Nesting::ReadValues));
    // A document read whole: the nesting limit holds for skipped values too.
    if (mode == "wtext") return show(json::from_text<T>(input));
    if (mode == "wbytes") return show(json::from_bytes<T>(input));
    if (mode == "value") {
        auto v = json::parse_bytes(input);
        // The document has to parse as a whole before T plays any part, so malformed input gives
        // the same verdict here for any target.
        if (!v) return err_line(v.error());
        return show(json::from_value<T>(std::move(*v)));
    }
    // Differs from "value" only in the parser called, parse instead of parse_bytes. The tree is
    // not needed afterwards and is moved into the reader.
    if (mode == "vtext") {
        auto v = json::parse(input);
        if (!v) return err_line(v.error());
        return show(json::from_value<T>(std::move(*v)));
    }
    if (mode == "otext") return show(json::option_from_text<T>(input, json::Nesting::ReadValues));
    if (mode == "ovalue") {
        auto v = json::parse_bytes(input);
        if (!v) return err_line(v.error());
        return show(json::option_from_value<T>(std::move(*v)));
    }
    // An unknown mode is an ordinary verdict, so the run goes on and later lines keep their place.
    return "BAD-MODE";
}

// Maps a target name to a type at run time; each branch instantiates read for its own type. Some
// names stand for plain containers, such as "Colors" or "Texts". The target is checked before the
// mode, so a line with both unknown gives BAD-TARGET.
std::string verdict(std::string_view target, std::string_view mode, std::string_view input) {
    if (target == "Widths") return read<Widths>(mode, input);
    if (target == "Strict") return read<Strict>(mode, input);
    if (target == "Signed") return read<Signed>(mode, input);
    if (target == "Defaults") return read<Defaults>(mode, input);
    if (target == "One") return read<One>(mode, input);
    if (target == "Empty") return read<Empty>(mode, input);
    if (target == "Inner") return read<Inner>(mode, input);
    if (target == "Outer") return read<Outer>(mode, input);
    if (target == "Mixed") return read<Mixed>(mode, input);
    if (target == "Tree") return read<Tree>(mode, input);
    if (target == "Solo") return read<Solo>(mode, input);
    if (target == "Nothing") return read<Nothing>(mode, input);
    if (target == "Mono") return read<Mono>(mode, input);
    if (target == "Duo") return read<Duo>(mode, input);
    if (target == "Records") return read<std::map<std::string, Inner>>(mode, input);
    if (target == "Color") return read<Color>(mode, input);
    if (target == "Colors") return read<std::vector<Color>>(mode, input);
    if (target == "Value") return read<json::Value>(mode, input);
    if (target == "Map") return read<std::map<std::string, std::optional<std::uint64_t>>>(mode, input);
    if (target == "Texts") return read<std::set<std::string>>(mode, input);
    if (target == "Carrier") return read<Carrier>(mode, input);
    if (target == "Event") return read<Event>(mode, input);
    if (target == "Loose") return read<Loose>(mode, input);
    if (target == "Pred") return read<Pred>(mode, input);
    if (target == "Bag") return read<Bag>(mode, input);
    if (target == "Held") return read<Held>(mode, input);
    if (target == "Big") return read<Big>(mode, input);
    if (target == "Hues") return read<Hues>(mode, input);
    if (target == "HueMap") return read<std::map<Color, std::uint8_t>>(mode, input);
    if (target == "Req") return read<Req>(mode, input);
    // The core's own records, as they are declared.
    if (target == "ClosureRecord") return read<headless::domain::ClosureRecord>(mode, input);
    if (target == "HumanAcceptanceRecord") return read<headless::domain::HumanAcceptanceRecord>(mode, input);
    return "BAD-TARGET";
}

// Expects lowercase hex digits and checks nothing. "7b" gives 7 << 4 | 11 = 123, the character
// '{'. A last digit without a partner is dropped.
std::string unhex(std::string_view s) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(digit(s[i]) << 4 | digit(s[i + 1]));
    return out;
}

}  // namespace oracle

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        // Blank lines and # lines print nothing, so the nth verdict belongs to the nth case, not
        // to the nth line of the input.
        if (line.empty() || line[0] == '#') continue;
        std::string_view l = line;
        auto s1 = l.find(' ');
        // Without any space s1 is npos, and s1 + 1 wraps to 0. Target and mode then both become
        // the whole line, so "Widths" alone ends as BAD-MODE.
        auto s2 = l.find(' ', s1 + 1);
        auto target = l.substr(0, s1);
        // For "One text 7b7d", s1 is 3 and s2 is 8, so the mode is the 8 - 3 - 1 = 4 characters
        // "text". Both views point into `line` and hold until the next getline.
        auto mode = l.substr(s1 + 1, s2 == std::string_view::npos ? std::string_view::npos : s2 - s1 - 1);
        // A missing third field means empty input, which makes an empty document a case that can
        // be written.
        auto input = s2 == std::string_view::npos ? std::string() : oracle::unhex(l.substr(s2 + 1));
        std::cout << oracle::verdict(target, mode, input) << '\n';
    }
    // The exit code says nothing about the verdicts; differences show only when the two outputs
    // are compared.
    return 0;
}
