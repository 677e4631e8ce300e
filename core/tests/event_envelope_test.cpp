/*
 * Checks how one event envelope is read from a JSON line, written back and digested. A shared
 * builder produces a valid line, and each test varies a single part of it. The first test runs a
 * table of inputs through the reader and compares errors by their leading text. The second reads
 * an envelope, encodes it, then edits fields in place to see which of them move the digest.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "headless/storage/event.hpp"

namespace {

using namespace headless::storage;

// The pieces are pasted in verbatim, so sequence may be any token, extra must start with a comma
// and ids must end with one.
std::string line(std::string_view sequence = "1", std::string_view extra = "",
                 std::string_view ids = R"("intent_id":null,"work_id":null,"execution_id":null,"correlation_id":null,)") {
    return std::string(R"({"schema_version":"vandr.event.v1","event_id":"event-1","event_type":"RuntimeBound",)") +
           std::string(ids) + R"("sequence":)" + std::string(sequence) +
           R"(,"occurred_at":"2026-01-31T09:05:00Z","recorded_at":"2026-01-31T09:05:00Z",)"
           R"("producer":{"component":"vandr-control-plane","instance_id":"i"},"payload":{"b":1,"a":[null]},)"
           R"("previous_event_digest":"0","event_digest":"d")" +
           std::string(extra) + "}";
}

TEST(EventEnvelope, ReaderCases) {
    struct Case {
        std::string text;
        std::string want;  // empty: reads
    };
    // Thirteen array elements, stopping before the digest, so the reader must report the length it
    // found.
    const std::string positional13 =
        R"(["vandr.event.v1","e","t",null,null,null,null,1,"x","y",["c","i"],{},"p"])";
    // 18446744073709551615 is the largest u64. An unknown key is skipped, yet a repeated known key
    // fails. In array form a two-element producer reads, but a one-element producer does not.
    const Case cases[] = {
        {line(), ""},
        {line("1", "", ""), ""},  // identifiers left out read as none
        {line("18446744073709551615"), ""},
        {line("-1"), "invalid value: integer `-1`, expected u64 at line 1 column"},
        {line("1.0"), "invalid type: floating point `1.0`, expected u64 at line 1 column"},
        {line("1", R"(,"unknown":{"deep":[1,2]})"), ""},
        {line("1", R"(,"sequence":2)"), "duplicate field `sequence` at line 1 column"},
        {line() + " \r\n", ""},
        {line() + "x", "trailing characters at line 1 column"},
        {positional13, "invalid length 13, expected struct EventEnvelope with 14 elements at line 1 column"},
        {R"(["vandr.event.v1","e","t",null,null,null,null,1,"x","y",["c","i"],null,"p","d"])", ""},
        {R"(["vandr.event.v1","e","t",null,null,null,null,1,"x","y",["c"],null,"p","d"])",
         "invalid length 1, expected struct EventProducer with 3 elements at line 1 column"},
    };
    for (const auto& c : cases) {
        auto r = read_event_line(c.text);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.text << "\n" << r.error().to_string();
        } else {
            ASSERT_FALSE(r) << c.text;
            // Expected texts stop at "column", so the column number itself is not pinned.
            EXPECT_TRUE(r.error().to_string().starts_with(c.want)) << r.error().to_string();
        }
    }
    auto without_payload = line();
    // 29 is the length of the searched text including its trailing comma; change both together or
    // the JSON breaks.
    without_payload.replace(without_payload.find(R"("payload":{"b":1,"a":[null]},)"), 29, "");
    EXPECT_TRUE(read_event_line(without_payload).error().to_string().starts_with("missing field `payload`"));
}

TEST(EventEnvelope, WrittenFormAndDigest) {
    auto e = read_event_line(line("7", "", "")).value();
    EXPECT_FALSE(e.intent_id);
    EXPECT_FALSE(e.producer.product_revision);
    const std::string written = encode_event_line(e).value();
    // Nulls written, payload keys sorted, producer without its revision.
    std::string want = line("7");
    want.replace(want.find(R"({"b":1,"a":[null]})"), 18, R"({"a":[null],"b":1})");
    EXPECT_EQ(written, want);
    // Tab, control character and quote must come out escaped, while the slash and é stay literal.
    e.payload = json::parse("{\"s\":\"tab\\t\\u0001/é\\\"\"}").value();
    EXPECT_NE(encode_event_line(e).value().find(R"("payload":{"s":"tab\t\u0001/é\""})"), std::string::npos);
    // The digest covers everything but itself.
    const std::string d = calculate_event_digest(e).value();
    e.event_digest = "other";
    EXPECT_EQ(calculate_event_digest(e).value(), d);
    e.correlation_id = "c";
    EXPECT_NE(calculate_event_digest(e).value(), d);
    EXPECT_EQ(d.size(), 64u);
}

}  // namespace
