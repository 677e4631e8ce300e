// The record engine on records shaped like the system's own: reading from
// values and text, array forms, writers in three forms, and their errors.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "headless/domain/executor_records.hpp"
#include "headless/domain/handoff_records.hpp"
#include "headless/domain/pack_records.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/domain/work_records.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "platform/huge_pages.hpp"

namespace enginetest {

using headless::domain::AgentHandoffAuthorityReference;
using headless::domain::ClosureDisposition;
using headless::domain::ClosureId;
using headless::domain::ClosureRecord;
using headless::domain::DistillationRequest;
using headless::domain::DistillationTrigger;
using headless::domain::HumanAcceptanceDecision;
using headless::domain::PackReference;
using headless::domain::PackRoleAssignment;
using headless::domain::PackRuntimeRole;
using headless::domain::PackSourceClass;
using headless::domain::ReceiptId;
using headless::domain::WorkId;
using AuthorityReference = AgentHandoffAuthorityReference;

struct Widths {
    std::uint8_t a8 = 0;
    std::uint16_t a16 = 0;
    std::uint32_t a32 = 0;
    std::uint64_t a64 = 0;
    std::int32_t exit_code = 0;
    std::optional<std::uint32_t> process_id;
};
JSON_RECORD(Widths);
JSON_RECORD_DEF(Widths, json::Unknown::Skip, JSON_F(a8), JSON_F(a16), JSON_F(a32), JSON_F(a64), JSON_F(exit_code),
                JSON_F(process_id));

struct Bag {
    std::vector<std::string> list;
    std::set<std::string> set;
    std::set<ClosureDisposition> kinds;
    std::map<std::string, std::string> labels;
    json::Value any;
    std::optional<json::Value> maybe;
};
JSON_RECORD(Bag);
JSON_RECORD_DEF(Bag, json::Unknown::Skip, JSON_F(list, json::defaulted), JSON_F(set, json::defaulted),
                JSON_F(kinds, json::defaulted), JSON_F(labels, json::defaulted), JSON_F(any), JSON_F(maybe));

struct Single {
    std::string only;
};
JSON_RECORD(Single);
JSON_RECORD_DEF(Single, json::Unknown::Refuse, JSON_F(only));

struct Skippy {  // left out when absent
    std::string id;
    std::optional<std::string> staging_receipt_ref;
};
JSON_RECORD(Skippy);
JSON_RECORD_DEF(Skippy, json::Unknown::Skip, JSON_F(id), JSON_F(staging_receipt_ref, json::skip_if_none | json::defaulted));

struct Snapshot {
    std::map<std::string, ClosureRecord> closures;
};
JSON_RECORD(Snapshot);
JSON_RECORD_DEF(Snapshot, json::Unknown::Skip, JSON_F(closures));

}  // namespace enginetest

using namespace enginetest;

namespace {

ClosureRecord sample_closure() {
    ClosureRecord c;
    c.closure_id = ClosureId("closure-1");
    c.work_id = WorkId("work-1");
    c.receipt_id = ReceiptId("receipt-1");
    c.disposition = ClosureDisposition::Closed;
    c.human_acceptance_required = false;
    c.evaluated_at = "2026-01-01T00:00:00Z";
    c.closure_digest = "sha256:00";
    return c;
}

std::string err_of_text_closure(std::string_view text) {
    auto r = json::from_text<ClosureRecord>(text);
    return r ? std::string("OK") : r.error().to_string();
}

template <class T>
std::string err_of_value(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "PARSE " + v.error().to_string();
    auto r = json::from_value<T>(std::move(*v));
    return r ? std::string("OK") : r.error().to_string();
}

template <class T>
std::string err_of_text(std::string_view text) {
    auto r = json::from_text<T>(text);
    return r ? std::string("OK") : r.error().to_string();
}

}  // namespace

TEST(RecordWriters, ClosureInThreeForms) {
    auto c = sample_closure();
    EXPECT_EQ(json::to_compact(c).value(),
              R"({"closure_id":"closure-1","work_id":"work-1","receipt_id":"receipt-1","disposition":"CLOSED",)"
              R"("human_acceptance_required":false,"human_acceptance":null,"evaluated_at":"2026-01-01T00:00:00Z",)"
              R"("closure_digest":"sha256:00"})");
    EXPECT_EQ(json::to_pretty(c).value(),
              "{\n  \"closure_id\": \"closure-1\",\n  \"work_id\": \"work-1\",\n  \"receipt_id\": \"receipt-1\",\n"
              "  \"disposition\": \"CLOSED\",\n  \"human_acceptance_required\": false,\n"
              "  \"human_acceptance\": null,\n  \"evaluated_at\": \"2026-01-01T00:00:00Z\",\n"
              "  \"closure_digest\": \"sha256:00\"\n}");
    auto v = json::to_value(c).value();
    std::vector<std::string> keys;
    for (const auto& m : v.as_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"closure_digest", "closure_id", "disposition", "evaluated_at",
                                               "human_acceptance", "human_acceptance_required", "receipt_id",
                                               "work_id"}));
    EXPECT_TRUE(v.get("human_acceptance")->is_null());
    // Every form reads back to the same compact text.
    auto back = json::from_value<ClosureRecord>(v).value();
    EXPECT_EQ(json::to_compact(back).value(), json::to_compact(c).value());
    auto back2 = json::from_text<ClosureRecord>(json::to_pretty(c).value()).value();
    EXPECT_EQ(json::to_compact(back2).value(), json::to_compact(c).value());
}

TEST(RecordWriters, DistillationRequestCompactHasNoSpace) {
    DistillationRequest d{DistillationTrigger::HighReuseValue, "ws", std::nullopt};
    EXPECT_EQ(json::to_compact(d).value(),
              R"({"trigger":"HIGH_REUSE_VALUE","workspace_scope":"ws","repository_scope":null})");
}

TEST(RecordWriters, PackRoleAssignmentPretty) {
    PackRoleAssignment a{PackReference{"p", "1", "sha256:ab", PackSourceClass::Official, "", "", ""},
                         PackRuntimeRole::Main};
    EXPECT_EQ(json::to_pretty(a).value(),
              "{\n  \"pack\": {\n    \"pack_id\": \"p\",\n    \"pack_revision\": \"1\",\n"
              "    \"pack_digest\": \"sha256:ab\",\n    \"source_class\": \"OFFICIAL\",\n"
              "    \"source_registry\": \"\",\n    \"publisher_ref\": \"\",\n    \"provenance_digest\": \"\"\n"
              "  },\n  \"role\": \"MAIN\"\n}");
}

TEST(RecordWriters, CollectionsMapsEscapesAndSigns) {
    Bag b;
    b.labels = {{"b", "1"}, {"a", "2"}, {"B", "3"}};
    b.list = {"q\"b\\l\nt\tc\x01", "/\x7f\xc3\xa9"};
    b.any = json::parse(R"({"z":1,"a":[true,null,-2,1.5]})").value();
    EXPECT_EQ(json::to_compact(b).value(),
              R"({"list":["q\"b\\l\nt\tc\u0001","/)"
              "\x7f\xc3\xa9"
              R"("],"set":[],"kinds":[],"labels":{"B":"3","a":"2","b":"1"},"any":{"a":[true,null,-2,1.5],"z":1},"maybe":null})");
    EXPECT_EQ(json::to_pretty(Bag{}).value(),
              "{\n  \"list\": [],\n  \"set\": [],\n  \"kinds\": [],\n  \"labels\": {},\n  \"any\": null,\n"
              "  \"maybe\": null\n}");
    Widths w;
    w.exit_code = -1;
    EXPECT_EQ(json::to_compact(w).value(), R"({"a8":0,"a16":0,"a32":0,"a64":0,"exit_code":-1,"process_id":null})");
}

// Whether the mapping that holds `p` may be backed by huge pages, from
// /proc/self/smaps; none when the kernel does not say.
std::optional<bool> huge_page_eligible(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0) return line.find('1') != std::string::npos;
    }
    return std::nullopt;
}

// A text of tens of megabytes: the same bytes however its buffer grew (from
// nothing on a new thread, from a size known from before, after text already
// there), and its memory in huge pages where the system offers them on request.
TEST(RecordWriters, LargeTextsGrowIntoHugePagesAndKeepTheirBytes) {
    Snapshot s;
    ClosureRecord c = sample_closure();
    for (int i = 0; i < 40000; ++i) {
        c.closure_id = ClosureId("closure-" + std::to_string(i));
        c.evaluated_at = "2026-01-01T00:00:00Z \"quoted\" line\n" + std::to_string(i);
        s.closures.emplace_hint(s.closures.end(), c.closure_id.value, c);
    }
    std::string cold;
    std::thread([&] { cold = json::to_compact(s).value(); }).join();
    ASSERT_GT(cold.size(), std::size_t(8) << 20);
    (void)json::to_compact(s);
    // The size of the last text is known on this thread now.
    EXPECT_TRUE(json::to_compact(s).value() == cold);
    // A new thread now starts from the size another thread wrote.
    std::string warm;
    std::thread([&] { warm = json::to_compact(s).value(); }).join();
    EXPECT_TRUE(warm == cold);
    std::string appended = "before:";
    json::Error err;
    ASSERT_TRUE(json::append_compact(s, appended, err));
    EXPECT_TRUE(appended == "before:" + cold);
    auto back = json::from_text<Snapshot>(cold);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->closures.size(), s.closures.size());
    EXPECT_EQ(back->closures.at("closure-39999").evaluated_at, c.evaluated_at);

    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(thp, modes);
    if (modes.empty() || modes.find("[never]") != std::string::npos) GTEST_SKIP() << "no huge pages here";
    const std::string pretty = json::to_pretty(s).value();
    const auto eligible = huge_page_eligible(pretty.data() + pretty.size() / 2);
    if (!eligible) GTEST_SKIP() << "the kernel does not report huge-page eligibility";
    EXPECT_TRUE(*eligible);
}

// A large text dropped leaves its memory mapped for the next one, on this
// thread or another: memory given back and asked for again is faulted in anew
// page by page, which cost a writer most of its time.
TEST(RecordWriters, ADroppedLargeTextLeavesItsMemoryForTheNext) {
    std::vector<std::string> lines(400000, std::string(50, 'x'));
    const auto dropped_range_is_mapped = [&](auto&& write) {
        std::uintptr_t begin = 0;
        std::size_t size = 0;
        write([&](std::string text) {
            ASSERT_GT(text.size(), std::size_t(17) << 20);  // above the allocator's own cache
            begin = reinterpret_cast<std::uintptr_t>(text.data());
            size = text.size();
        });
        const std::uintptr_t page = 4096;
        const std::uintptr_t from = (begin + page - 1) & ~(page - 1);
        std::vector<unsigned char> resident((size - page) / page);
        // mincore fails with ENOMEM where nothing is mapped any more.
        return ::mincore(reinterpret_cast<void*>(from), resident.size() * page, resident.data()) == 0;
    };
    // Every writer's first large buffer sets the arrangement up.
    if (!platform::keep_large_buffers_mapped()) GTEST_SKIP() << "the allocator here keeps no large buffers";
    const auto fresh = [&](auto take) { take(json::to_pretty(lines).value()); };
    const auto grown_on_a_new_thread = [&](auto take) {
        std::thread([&] {
            std::string out;
            json::Error err;
            ASSERT_TRUE(json::append_compact(lines, out, err));
            take(std::move(out));
        }).join();
    };
    EXPECT_TRUE(dropped_range_is_mapped(fresh)) << "a fresh text on this thread";
    EXPECT_TRUE(dropped_range_is_mapped(grown_on_a_new_thread)) << "a text grown on a new thread";
}

// Strings are written a block of bytes at a time, their last bytes together
// with the ones before: a string of any length, with a byte to escape
// anywhere, is written as byte-by-byte escaping writes it.
TEST(RecordWriters, StringsOfEveryLengthWithAnEscapeAnywhere) {
    const auto escaped = [](std::string_view s) {
        std::string out = "\"";
        for (unsigned char c : s) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        return out + "\"";
    };
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string plain;
        for (std::size_t i = 0; i < length; ++i) plain += "ab\x7f\xc3\xa9z"[i % 6];
        std::vector<std::string> strings{plain};
        for (std::size_t at = 0; at < length; ++at) {
            for (char c : {'"', '\\', '\n', '\x01', '\x1f'}) {
                std::string s = plain;
                s[at] = c;
                strings.push_back(s);
            }
        }
        for (const auto& s : strings) {
            EXPECT_EQ(json::to_compact(s).value(), escaped(s)) << length;
            EXPECT_EQ(json::to_compact(std::vector<std::string>{s, s}).value(), "[" + escaped(s) + "," + escaped(s) + "]");
            std::string appended = "x";
            json::write_escaped(appended, s);
            EXPECT_EQ(appended, "x" + escaped(s));
        }
    }
}

TEST(RecordWriters, LeftOutWhenAbsent) {
    Skippy s{"x", std::nullopt};
    EXPECT_EQ(json::to_compact(s).value(), R"({"id":"x"})");
    EXPECT_EQ(json::to_pretty(s).value(), "{\n  \"id\": \"x\"\n}");
    EXPECT_EQ(json::to_value(s).value().to_compact(), R"({"id":"x"})");
    s.staging_receipt_ref = "r";
    EXPECT_EQ(json::to_compact(s).value(), R"({"id":"x","staging_receipt_ref":"r"})");
}

TEST(RecordWriters, FloatText) {
    struct Case { double d; const char* text; };
    const Case cases[] = {{1.0, "1.0"}, {-0.0, "-0.0"}, {1.5, "1.5"}, {1e20, "1e20"}, {1e16, "1e16"},
                          {1e15, "1000000000000000.0"}, {0.0001, "0.0001"}, {1.5e-7, "1.5e-7"},
                          {123456.789, "123456.789"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"}};
    for (const auto& c : cases) EXPECT_EQ(json::Value(c.d).to_compact(), c.text) << c.text;
}

TEST(RecordReaders, FromValueErrors) {
    struct Case { std::string input; std::string expected; };
    const Case cases[] = {
        {"{}", "missing field `closure_id`"},
        {"null", "invalid type: null, expected struct ClosureRecord"},
        {"5", "invalid type: integer `5`, expected struct ClosureRecord"},
        {"[]", "invalid length 0, expected struct ClosureRecord with 8 elements"},
        {R"({"closure_id":null})", "invalid type: null, expected a string"},
        {R"({"work_id":5,"closure_id":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"disposition":"closed"})",
         "unknown variant `closed`, expected one of `CLOSED`, `REJECTED`, `DEFERRED`, `ESCALATED`, `ROLLED_BACK`, "
         "`AWAITING_HUMAN_ACCEPTANCE`, `BLOCKED`, `UNKNOWN`"},
        {R"({"disposition":null})", "invalid type: unit value, expected string or map"},
        {R"({"disposition":0})", "invalid type: integer `0`, expected string or map"},
        {R"({"disposition":[]})", "invalid type: sequence, expected string or map"},
        {R"({"disposition":{}})", "invalid value: map, expected map with a single key"},
        {R"({"disposition":{"CLOSED":null,"BLOCKED":null}})", "invalid value: map, expected map with a single key"},
        {R"({"disposition":{"CLOSED":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"disposition":{"closed":1}})",
         "unknown variant `closed`, expected one of `CLOSED`, `REJECTED`, `DEFERRED`, `ESCALATED`, `ROLLED_BACK`, "
         "`AWAITING_HUMAN_ACCEPTANCE`, `BLOCKED`, `UNKNOWN`"},
        {R"(["c","w","r","CLOSED",false])", "invalid length 6, expected struct ClosureRecord with 8 elements"},
        {R"(["c","w","r","CLOSED",false,null,"t","d","extra"])", "invalid length 9, expected fewer elements in array"},
        {R"([1,"w","r","CLOSED",false,null,"t","d","extra"])", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(err_of_value<ClosureRecord>(c.input), c.expected) << c.input;
}

TEST(RecordReaders, IntegerWidthsFromValueAndText) {
    struct Case { std::string input; std::string expected; };
    const Case cases[] = {
        {R"({"a8":255,"a16":65535,"a32":4294967295,"a64":18446744073709551615,"exit_code":-2147483648,"process_id":null})", "OK"},
        {R"({"a8":256})", "invalid value: integer `256`, expected u8"},
        {R"({"a32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"a64":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"a64":2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"a64":3.0})", "invalid type: floating point `3.0`, expected u64"},
        {R"({"a64":"5"})", "invalid type: string \"5\", expected u64"},
        {R"({"exit_code":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"a64":-0})", "invalid type: floating point `-0.0`, expected u64"},
    };
    for (const auto& c : cases) EXPECT_EQ(err_of_value<Widths>(c.input), c.expected == "OK" ? "OK" : c.expected) << c.input;
    // The same through text: the message gains the position after the value.
    EXPECT_EQ(err_of_text<Widths>(R"({"a8":256})"), "invalid value: integer `256`, expected u8 at line 1 column 9");
    EXPECT_EQ(err_of_text<Widths>(R"({"a64":1.0})"), "invalid type: floating point `1.0`, expected u64 at line 1 column 10");
}

TEST(RecordReaders, UnknownMembers) {
    EXPECT_EQ(err_of_value<AuthorityReference>(
                  R"({"canonical_owner":"o","authority_decision_id":"a","policy_decision_id":"p","approval_id":"x","extra":1})"),
              "unknown field `extra`, expected one of `canonical_owner`, `authority_decision_id`, "
              "`policy_decision_id`, `approval_id`");
    EXPECT_EQ(err_of_value<Single>(R"({"x":1})"), "unknown field `x`, expected `only`");
    // A skipping record drops the member; a wrongly cased key counts as unknown.
    EXPECT_EQ(err_of_value<ClosureRecord>(
                  R"({"Closure_id":"c","work_id":"w","receipt_id":"r","disposition":"CLOSED","human_acceptance_required":false,"evaluated_at":"t","closure_digest":"d"})"),
              "missing field `closure_id`");
}

TEST(RecordReaders, ArrayFormDefaults) {
    auto r = json::from_value<PackReference>(json::parse(R"(["p","1","d"])").value()).value();
    EXPECT_EQ(r.source_class, PackSourceClass::Unknown);
    EXPECT_EQ(r.publisher_ref, "");
    EXPECT_EQ(err_of_value<PackReference>(R"(["p","1"])"), "invalid length 2, expected struct PackReference with 7 elements");
    EXPECT_EQ(err_of_value<PackReference>(R"(["p","1","d","OFFICIAL","","","",9])"),
              "invalid length 8, expected fewer elements in array");
    EXPECT_EQ(err_of_value<Single>("[]"), "invalid length 0, expected struct Single with 1 element");
    // Non-trailing default: a short closure array names the next required field.
    EXPECT_EQ(err_of_value<ClosureRecord>(R"(["c","w","r","CLOSED",false])"),
              "invalid length 6, expected struct ClosureRecord with 8 elements");
    // Nested records may be in either form, inside either form.
    auto c = json::from_value<ClosureRecord>(json::parse(
        R"(["c","w","r",{"CLOSED":null},true,["a","ACCEPT","who","","why","sha256:1","t"],"t","d"])").value());
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    ASSERT_TRUE(c->human_acceptance.has_value());
    EXPECT_EQ(c->human_acceptance->decision, HumanAcceptanceDecision::Accept);
    // Text reader: short arrays and surplus elements.
    EXPECT_EQ(err_of_text<PackReference>(R"(["p","1"])"),
              "invalid length 2, expected struct PackReference with 7 elements at line 1 column 9");
    EXPECT_EQ(err_of_text<PackReference>(R"(["p","1","d","OFFICIAL","","","",9])"), "trailing characters at line 1 column 34");
    EXPECT_EQ(err_of_text<PackReference>(R"(["p","1","d","OFFICIAL","","","",])"), "trailing comma at line 1 column 34");
}

TEST(RecordReaders, ObjectMembersInNameOrder) {
    // Two wrong members: the one whose name sorts first is reported from a value.
    EXPECT_EQ(err_of_value<ClosureRecord>(R"({"work_id":1,"closure_id":2})"),
              "invalid type: integer `2`, expected a string");
    // From text the source order holds.
    EXPECT_EQ(err_of_text<ClosureRecord>(R"({"work_id":1,"closure_id":2})"),
              "invalid type: integer `1`, expected a string at line 1 column 12");
}

TEST(RecordReaders, TextErrorsAndPositions) {
    struct Case { std::string input; std::string expected; };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {R"({"closure_id":"c",})", "trailing comma at line 1 column 19"},
        {R"({"closure_id":"c" "work_id":"w"})", "expected `,` or `}` at line 1 column 19"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"closure_id":"c","closure_id":"c"})", "duplicate field `closure_id` at line 1 column 30"},
        {"{\"closure_id\":\"c\",\"closure_id\" :1}", "duplicate field `closure_id` at line 1 column 31"},
        {R"({"closure_id":"c"})", "missing field `work_id` at line 1 column 18"},
        {R"({"closure_id":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
        {R"({"closure_id":[1]})", "invalid type: sequence, expected a string at line 1 column 14"},
        {R"({"closure_id":nul})", "expected ident at line 1 column 18"},
        {R"({"closure_id":"a\x"})", "invalid escape at line 1 column 18"},
        {R"({"closure_id":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 21"},
        {R"({"closure_id":"\ud800x"})", "unexpected end of hex escape at line 1 column 22"},
        {"{\"closure_id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17"},
        {R"({"closure_id":"abc)", "EOF while parsing a string at line 1 column 18"},
        {R"({"closure_id")", "EOF while parsing an object at line 1 column 13"},
        {R"({"closure_id" 1})", "expected `:` at line 1 column 15"},
        {R"({"x":01})", "invalid number at line 1 column 7"},
        {R"({"x":[1,2})", "expected `,` or `]` at line 1 column 10"},
        {R"({"disposition":"closed"})",
         "unknown variant `closed`, expected one of `CLOSED`, `REJECTED`, `DEFERRED`, `ESCALATED`, `ROLLED_BACK`, "
         "`AWAITING_HUMAN_ACCEPTANCE`, `BLOCKED`, `UNKNOWN` at line 1 column 23"},
        {R"({"disposition":{"CLOSED":null,"BLOCKED":null}})", "expected value at line 1 column 30"},
        {R"({"disposition":null})", "expected value at line 1 column 16"},
    };
    for (const auto& c : cases) EXPECT_EQ(err_of_text_closure(c.input), c.expected) << c.input;
}

// The position of a fault at byte `at` of `text` (line from 1, column = bytes
// of its line up to and including it), as the reader reports it.
std::string at_position(std::string_view text, std::size_t at) {
    const std::size_t line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
    const std::size_t column = line_start == std::string_view::npos || at == 0 ? at + 1 : at - line_start;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Strings are read a block of bytes at a time, and the last bytes of a text
// apart: a string of any length, ending anywhere, with an escape or a fault
// anywhere, reads the same.
// A view with no data at all (a default one, or an empty string's view
// taken apart) reads as empty text through every entry: the error of an
// empty text, never a null pointer handed to the byte scans.
TEST(RecordReaders, AnEmptyViewWithoutDataReadsAsEmptyText) {
    const std::string_view none;
    ASSERT_EQ(none.data(), nullptr);
    const std::string expected = "EOF while parsing a value at line 1 column 0";
    const std::pair<std::string_view, json::Result<json::Value>> reads[] = {
        {"parse", json::parse(none)},
        {"parse_bytes", json::parse_bytes(none)},
        {"parse_strict", json::parse_strict(none)},
    };
    for (const auto& [name, r] : reads) {
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().to_string(), expected) << name;
    }
    auto record = json::from_text<headless::domain::ClosureRecord>(none);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().to_string(), expected);
}

TEST(RecordReaders, StringsOfEveryLengthEndingAnywhere) {
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'a');
        const std::string tails[] = {"", " ", std::string(15, ' '), std::string(16, ' '), std::string(40, ' ')};
        for (const auto& tail : tails) {
            const std::string text = R"({"only":")" + plain + "\"}" + tail;
            auto r = json::from_text<Single>(text);
            ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
            EXPECT_EQ(r->only, plain) << text;
            auto b = json::from_bytes<Single>(text);
            ASSERT_TRUE(b.has_value()) << text;
            EXPECT_EQ(b->only, plain);
            // Cut inside the string.
            const std::string cut = R"({"only":")" + plain;
            EXPECT_EQ(err_of_text<Single>(cut), "EOF while parsing a string" + at_position(cut, cut.size() - 1)) << cut;
        }
        for (std::size_t at = 0; at < length; ++at) {
            std::string escaped = plain;
            escaped.replace(at, 1, "\\n");
            std::string expected = plain;
            expected[at] = '\n';
            auto r = json::from_text<Single>(R"({"only":")" + escaped + "\"}");
            ASSERT_TRUE(r.has_value()) << escaped;
            EXPECT_EQ(r->only, expected);
            std::string faulty = R"({"only":")" + plain + "\"}";
            faulty[9 + at] = '\x01';
            EXPECT_EQ(err_of_text<Single>(faulty),
                      "control character (\\u0000-\\u001F) found while parsing a string" + at_position(faulty, 9 + at))
                << length << " " << at;
            std::string invalid = R"({"only":")" + plain + "\"}";
            invalid[9 + at] = '\xff';
            EXPECT_EQ(json::from_bytes<Single>(invalid).error().to_string(),
                      "invalid unicode code point" + at_position(invalid, 9 + length));
        }
    }
}

// Strings with escapes are decoded into room taken ahead of the writes: any
// number of escapes of every kind, mixed with plain and raw UTF-8 text,
// decodes whole, and a fault after them is placed where it stands.
TEST(RecordReaders, EscapedStringsOfAnyLength) {
    struct Piece { std::string text, decoded; };
    const Piece pieces[] = {{"\\n", "\n"}, {"\\\"", "\""}, {"\\\\", "\\"}, {"\\/", "/"}, {"\\b", "\b"},
                            {"\\f", "\f"}, {"\\r", "\r"}, {"\\t", "\t"}, {"\\u0041", "A"},
                            {"\\u00e9", "\xc3\xa9"}, {"\\u20ac", "\xe2\x82\xac"},
                            {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"}, {"plain text ", "plain text "},
                            {"\xc3\xa9", "\xc3\xa9"}, {"x", "x"}};
    const std::size_t kinds = std::size(pieces);
    for (std::size_t count : {1, 2, 7, 8, 9, 31, 32, 33, 100, 500}) {
        for (std::size_t first = 0; first < kinds; ++first) {
            std::string body, decoded;
            for (std::size_t k = 0; k < count; ++k) {
                const Piece& p = pieces[(first + k * 7) % kinds];
                body += p.text;
                decoded += p.decoded;
            }
            const std::string text = R"({"only":")" + body + "\"}";
            auto r = json::from_text<Single>(text);
            ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
            EXPECT_EQ(r->only, decoded) << text;
            auto b = json::from_bytes<Single>(text);
            ASSERT_TRUE(b.has_value()) << text << ": " << b.error().to_string();
            EXPECT_EQ(b->only, decoded) << text;

            const std::string head = R"({"only":")" + body;
            const std::string bad_escape = head + "\\x\"}";
            EXPECT_EQ(err_of_text<Single>(bad_escape), "invalid escape" + at_position(bad_escape, head.size() + 1));
            const std::string control = head + "\x01\"}";
            EXPECT_EQ(err_of_text<Single>(control),
                      "control character (\\u0000-\\u001F) found while parsing a string" +
                          at_position(control, head.size()));
            const std::string invalid = head + "\xff\"}";
            EXPECT_EQ(json::from_bytes<Single>(invalid).error().to_string(),
                      "invalid unicode code point" + at_position(invalid, head.size() + 1));
            EXPECT_EQ(err_of_text<Single>(head), "EOF while parsing a string" + at_position(head, head.size() - 1));
        }
    }
}

// Each member's key is first tried as the one declared next, as it stands in
// the text with its colon: members in any order, spelled with escapes, with
// blanks before the colon, near the name of another or cut short read as
// when every key is looked up.
TEST(RecordReaders, MembersInAnyOrderAndSpelling) {
    struct Case { std::string input, expected; };
    const std::string all = R"(OK {"a8":1,"a16":2,"a32":3,"a64":4,"exit_code":-5,"process_id":6})";
    const Case widths[] = {
        {R"({"a8":1,"a16":2,"a32":3,"a64":4,"exit_code":-5,"process_id":6})", all},
        {R"({"process_id":6,"exit_code":-5,"a64":4,"a32":3,"a16":2,"a8":1})", all},
        {"{\"a8\" :1,\"a16\"\n:2,\"a32\"\t: 3,\"a64\":4,\"exit_code\"  :-5,\"process_id\":6}", all},
        {R"({"a\u0038":1,"a1\u0036":2,"a32":3,"a64":4,"exit_\u0063ode":-5,"process_id":6})", all},
        {R"({"a8":1,"a1":9,"a166":9,"a16":2,"a32":3,"A64":9,"a64":4,"exit_code":-5,"process_id":6})", all},
        {R"({"a8":1,"a8":2})", "duplicate field `a8` at line 1 column 12"},
        {R"({"a8":1,"a16":2,"a16":3})", "duplicate field `a16` at line 1 column 21"},
        {R"({"a16":1,"a8":2,"a16":3})", "duplicate field `a16` at line 1 column 21"},
        {R"({"a16":1,"a8":2,"a16" : 3})", "duplicate field `a16` at line 1 column 22"},
        {R"({"a16":1,"a8":2,"a16":})", "duplicate field `a16` at line 1 column 21"},
        {R"({"a8":1,"a16":2,"a32":3,"a64":4,"exit_code":-5,"process_id":6,"exit_code":7})",
         "duplicate field `exit_code` at line 1 column 73"},
        {R"({"a8")", "EOF while parsing an object at line 1 column 5"},
        {R"({"a8":)", "EOF while parsing a value at line 1 column 6"},
        {R"({"a8)", "EOF while parsing a string at line 1 column 4"},
        {R"({"a8":1,"a1)", "EOF while parsing a string at line 1 column 11"},
        {R"({"a8":1,"a16")", "EOF while parsing an object at line 1 column 13"},
        {R"({"a8"1})", "expected `:` at line 1 column 6"},
        {R"({"a8":1,"a16"})", "expected `:` at line 1 column 14"},
        {R"({"a8":1,"a16":2})", "missing field `a32` at line 1 column 16"},
    };
    for (const auto& c : widths) {
        const auto read = [](auto r) { return r ? "OK " + json::to_compact(*r).value() : r.error().to_string(); };
        EXPECT_EQ(read(json::from_text<Widths>(c.input)), c.expected) << c.input;
        EXPECT_EQ(read(json::from_bytes<Widths>(c.input)), c.expected) << c.input;
    }
    const Case singles[] = {
        {R"({"only":"x","only":"y"})", "duplicate field `only` at line 1 column 18"},
        {R"({"onl":"x"})", "unknown field `onl`, expected `only` at line 1 column 6"},
        {R"({"only ":"x"})", "unknown field `only `, expected `only` at line 1 column 8"},
        {R"({"on\u006cy":"x"})", "OK"},
        {R"({"only")", "EOF while parsing an object at line 1 column 7"},
    };
    for (const auto& c : singles) EXPECT_EQ(err_of_text<Single>(c.input), c.expected) << c.input;
}

// Maps take their entries at the end when keys come sorted, and lists room
// for a few elements at the first: keys in any order, or given again, and
// lists of any length read the same.
TEST(RecordReaders, MapKeysInAnyOrderAndListsOfAnyLength) {
    struct Case { std::string labels; std::map<std::string, std::string> expected; };
    const Case cases[] = {
        {R"({"a":"1","b":"2","c":"3"})", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {R"({"c":"3","b":"2","a":"1"})", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {R"({"b":"2","a":"1","c":"3","a":"4"})", {{"a", "4"}, {"b", "2"}, {"c", "3"}}},
        {R"({"a":"1","b":"2","b":"5"})", {{"a", "1"}, {"b", "5"}}},
        {R"({"a":"1","a":"2"})", {{"a", "2"}}},
        {R"({})", {}},
    };
    for (const auto& c : cases) {
        auto b = json::from_text<Bag>(R"({"labels":)" + c.labels + R"(,"any":null})");
        ASSERT_TRUE(b.has_value()) << c.labels << ": " << b.error().to_string();
        EXPECT_EQ(b->labels, c.expected) << c.labels;
    }
    // A key given again starts its record afresh: what the first one held is gone.
    auto again = json::from_text<std::map<std::string, Bag>>(
        R"({"k":{"list":["a"],"labels":{"x":"y"},"any":1},"j":{"any":3},"k":{"any":2}})");
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(json::to_compact(*again).value(),
              R"({"j":{"list":[],"set":[],"kinds":[],"labels":{},"any":3,"maybe":null},)"
              R"("k":{"list":[],"set":[],"kinds":[],"labels":{},"any":2,"maybe":null}})");
    for (std::size_t n = 0; n <= 9; ++n) {
        std::vector<std::string> list;
        for (std::size_t i = 0; i < n; ++i) list.push_back("element number " + std::to_string(i) + " of the list");
        const std::string text = json::to_pretty(list).value();
        EXPECT_EQ(json::from_text<std::vector<std::string>>(text).value(), list) << text;
        std::vector<Single> records;
        for (const auto& s : list) records.push_back(Single{s});
        auto back = json::from_text<std::vector<Single>>(json::to_compact(records).value());
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        ASSERT_EQ(back->size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ((*back)[i].only, list[i]);
    }
}

// Blanks are skipped a run at a time, a line break's indentation at once: any
// run, anywhere, is skipped whole, and a fault after it is placed after it.
TEST(RecordReaders, BlankRunsAnywhere) {
    const std::string runs[] = {" ", "\n", "\n  ", "\n" + std::string(15, ' '), "\n" + std::string(16, ' '),
                                "\n" + std::string(40, ' '), "\n  \t  ", "\n \n  ", " \r\n    ", "\n   \r"};
    for (const auto& ws : runs) {
        const std::string text = "{" + ws + R"("only")" + ws + ":" + ws + R"("x")" + ws + "}" + ws;
        auto r = json::from_text<Single>(text);
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
        EXPECT_EQ(r->only, "x");
        const std::string before_key = "{" + ws + "1" + std::string(20, ' ');
        EXPECT_EQ(err_of_text<Single>(before_key), "key must be a string" + at_position(before_key, 1 + ws.size()));
        const std::string before_colon = R"({"only")" + ws + "=" + std::string(20, ' ');
        EXPECT_EQ(err_of_text<Single>(before_colon), "expected `:`" + at_position(before_colon, 7 + ws.size()));
        const std::string at_end = R"({"only":"x"})" + ws + "x";
        EXPECT_EQ(err_of_text<Single>(at_end), "trailing characters" + at_position(at_end, 12 + ws.size()));
    }
}

TEST(RecordReaders, TrailingDataAndNumbersHeldWhole) {
    EXPECT_EQ(err_of_text<Single>(R"({"only":"c"} x)"), "trailing characters at line 1 column 14");
    EXPECT_EQ(err_of_text<Single>(R"({"only":"c"}  )"), "OK");
    // A skipped number is only checked for form; one held whole is converted.
    EXPECT_EQ(err_of_text<Bag>(R"({"x":1e999,"any":1})"), "OK");
    EXPECT_EQ(err_of_text<Bag>(R"({"any":1e999})"), "number out of range at line 1 column 12");
}

TEST(RecordReaders, EnumTextForms) {
    auto ok = json::from_text<ClosureDisposition>("  { \"CLOSED\" : null }  ");
    ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
    EXPECT_EQ(*ok, ClosureDisposition::Closed);
    EXPECT_EQ(*json::from_text<ClosureDisposition>(" \"UNKNOWN\""), ClosureDisposition::Unknown);
    EXPECT_EQ(err_of_text<ClosureDisposition>("\"UNKNOWN_\""),
              "unknown variant `UNKNOWN_`, expected one of `CLOSED`, `REJECTED`, `DEFERRED`, `ESCALATED`, "
              "`ROLLED_BACK`, `AWAITING_HUMAN_ACCEPTANCE`, `BLOCKED`, `UNKNOWN` at line 1 column 10");
    EXPECT_EQ(err_of_text<ClosureDisposition>("{\"CLOSED\":1}"), "invalid type: integer `1`, expected unit at line 1 column 11");
    EXPECT_EQ(err_of_text<ClosureDisposition>("{}"), "expected value at line 1 column 2");
    EXPECT_EQ(json::enum_name(ClosureDisposition::RolledBack), "ROLLED_BACK");
    EXPECT_EQ(json::to_compact(ClosureDisposition::AwaitingHumanAcceptance).value(), "\"AWAITING_HUMAN_ACCEPTANCE\"");
}

TEST(RecordReaders, SetsMapsAndAnyValues) {
    auto b = json::from_text<Bag>(
        R"({"set":["b","a","b"],"kinds":["UNKNOWN","CLOSED","CLOSED"],"labels":{"k":"1","k":"2"},"any":{"b":1,"a":2,"a":3},"maybe":null})");
    ASSERT_TRUE(b.has_value()) << b.error().to_string();
    EXPECT_EQ(b->set, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(std::vector<ClosureDisposition>(b->kinds.begin(), b->kinds.end()),
              (std::vector<ClosureDisposition>{ClosureDisposition::Closed, ClosureDisposition::Unknown}));
    EXPECT_EQ(b->labels.at("k"), "2");
    EXPECT_EQ(b->any.to_compact(), R"({"a":3,"b":1})");
    EXPECT_FALSE(b->maybe.has_value());
    EXPECT_EQ(err_of_text<Bag>(R"({"list":null,"any":1})"), "invalid type: null, expected a sequence at line 1 column 12");
    EXPECT_EQ(err_of_text<Bag>(R"({"labels":[],"any":1})"), "invalid type: sequence, expected a map at line 1 column 10");
    EXPECT_EQ(err_of_text<Bag>(R"({"list":[]})"), "missing field `any` at line 1 column 11");
}

TEST(RecordReaders, DepthLimit) {
    // A skipped value takes depth as a read one does, unless the document's
    // reader lets skipped values pass at any depth.
    std::string deep_skipped = R"({"unknown":)" + std::string(1000, '[') + std::string(1000, ']') + R"(,"any":1})";
    EXPECT_EQ(err_of_text<Bag>(deep_skipped), "recursion limit exceeded at line 1 column 138");
    EXPECT_TRUE(json::from_text<Bag>(deep_skipped, json::Nesting::ReadValues).has_value());
    std::string held = R"({"any":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(err_of_text<Bag>(held), "recursion limit exceeded at line 1 column 134");
    std::string v127 = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(json::parse(v127).has_value());
    EXPECT_EQ(json::parse(std::string(128, '[') + std::string(128, ']')).error().to_string(),
              "recursion limit exceeded at line 1 column 128");
}

TEST(RecordReaders, ByteReaderChecksUtf8) {
    std::string bad = std::string(R"({"closure_id":")") + "\xff" + "\"}";
    auto r = json::from_bytes<ClosureRecord>(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "invalid unicode code point at line 1 column 17");
    // Skipped strings are not checked.
    std::string skipped = std::string(R"({"zz":")") + "\xff" + R"(","closure_id":"c"})";
    EXPECT_EQ(json::from_bytes<ClosureRecord>(skipped).error().to_string(), "missing field `work_id` at line 1 column 27");
}

TEST(RecordReaders, IdKeyedMaps) {
    auto s = json::from_value<Snapshot>(json::parse(R"({"closures":{}})").value());
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->closures.empty());
    EXPECT_EQ(err_of_value<Snapshot>(R"({"closures":null})"), "invalid type: null, expected a map");
    auto a = json::from_value<Snapshot>(
        json::parse(R"({"closures":{"k":["c","w","r","CLOSED",false,null,"t","d"]}})").value());
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->closures.at("k").work_id.value, "w");
    EXPECT_EQ(err_of_value<Snapshot>(R"({"closures":{"k":{}}})"), "missing field `closure_id`");
}

TEST(RecordReaders, OptionText) {
    EXPECT_FALSE(json::option_from_text<ClosureRecord>("  null").value().has_value());
    EXPECT_EQ(json::option_from_text<ClosureRecord>("nul").error().to_string(), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(json::option_from_text<ClosureRecord>("nil").error().to_string(), "expected ident at line 1 column 2");
    EXPECT_FALSE(json::option_from_value<ClosureRecord>(json::Value()).value().has_value());
}

TEST(JsonValue, ParseAndPrint) {
    auto v = json::parse(R"( {"b":[1,-2,3.5,"x\u00e9\ud83d\ude00"],"a":{"d":null,"c":true}} )").value();
    EXPECT_EQ(v.to_compact(), "{\"a\":{\"c\":true,\"d\":null},\"b\":[1,-2,3.5,\"x\xc3\xa9\xf0\x9f\x98\x80\"]}");
    EXPECT_EQ(json::parse("[1,]").error().to_string(), "trailing comma at line 1 column 4");
    EXPECT_EQ(json::parse("{\"a\":1,}").error().to_string(), "trailing comma at line 1 column 8");
    EXPECT_EQ(json::parse("[1] 2").error().to_string(), "trailing characters at line 1 column 5");
    EXPECT_EQ(json::parse("-").error().to_string(), "EOF while parsing a value at line 1 column 1");
    EXPECT_EQ(json::parse("1.").error().to_string(), "EOF while parsing a value at line 1 column 2");
    EXPECT_EQ(json::parse("1.a").error().to_string(), "invalid number at line 1 column 3");
    // Past 64 bits too, the point needs a digit after it.
    EXPECT_EQ(json::parse("-640834126408341202589269945.").error().to_string(),
              "EOF while parsing a value at line 1 column 29");
    EXPECT_EQ(json::parse("640834126408341202589269945.]").error().to_string(), "invalid number at line 1 column 29");
    // Floats are read correctly rounded, so written floats read back unchanged.
    for (const char* text : {"118446744073709551616", "1.1844674407370955e20", "0.1", "2.2250738585072014e-308",
                             "5e-324", "1.7976931348623157e308", "123456789012345678901234567890e-10"}) {
        auto first = json::parse(text).value();
        auto again = json::parse(first.to_compact()).value();
        EXPECT_EQ(first, again) << text;
        EXPECT_EQ(first.as_float(), std::strtod(text, nullptr)) << text;
    }
    EXPECT_EQ(json::parse("1.7976931348623159e308").error().to_string(), "number out of range at line 1 column 22");
    EXPECT_EQ(json::parse("1e-400").value().as_float(), 0.0);
    auto big = json::parse("18446744073709551616").value();
    EXPECT_EQ(big.kind(), json::Value::Kind::Float);
    EXPECT_EQ(json::parse("-9223372036854775808").value().kind(), json::Value::Kind::Int);
}
