/*
 * Reads JSON text into the operator record types through json::from_value and checks either the
 * fields that come out or the exact error text. One valid health document is the starting point,
 * and the failure cases are copies of it with a single member changed, so an error can have only
 * one cause. Other records are written out in place or put together from string pieces, and
 * read_error turns a read into plain text that a table row can be compared with.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "headless/operator/records.hpp"
#include "json/record.hpp"

using namespace headless::operator_;

namespace {

// The reason code comes in three forms here: left out in liveness, null in readiness and a string
// in authority. The last member is a key the record does not know, and reading must pass over it.
const char* kHealth = R"({"schema_version":"vandr.headless-operator.v1","default_operating_posture":"LOCAL",
 "vuzedudu_role":"CLIENT","operating_model_owner":"OWNER","service_state":"RUNNING",
 "liveness":{"status":"READY"},"readiness":{"status":"READY","reason_code":null},
 "authority":{"status":"DEGRADED","reason_code":"AUTH_PENDING"},"ets":{"status":"READY"},
 "tresmill":{"status":"NOT_APPLICABLE"},"runtime":{"status":"UNKNOWN"},"general_work":{"status":"READY"},
 "product_asset_work":{"status":"NOT_READY"},"snapshot_revision":7,"added_by_newer_service":[1,2]})";

json::Value parsed_record(const std::string& text) { return json::parse(text).value(); }

// The health document with one member replaced (or removed with "").
std::string health_with(const std::string& key, const std::string& value) {
    // Parsed afresh on each call, so a change made for one case never shows up in the next. The
    // value is JSON text, so a string has to bring its own quotes, as in R"("running")".
    json::Value v = parsed_record(kHealth);
    // Empty text is not valid JSON, so it can stand for removal without hiding a value a case
    // might want to set.
    if (value.empty()) v.as_object().erase(key);
    else v.as_object().insert_or_assign(key, parsed_record(value));
    // The text is parsed again by read_error, so number forms have to survive the round trip: 1.0
    // must still be written as 1.0 for the fractional case to see a floating point.
    return v.to_compact();
}

// T appears nowhere in the parameters, so a caller has to name it. Success becomes the marker
// "<ok>", which lets good and bad input share one string comparison.
template <class T>
std::string read_error(const std::string& text) {
    auto r = json::from_value<T>(parsed_record(text));
    return r ? std::string("<ok>") : r.error().to_string();
}

TEST(OperatorRecords, HealthReadsObjectFormAndIgnoresUnknownKeys) {
    auto h = json::from_value<OperatorHealth>(parsed_record(kHealth));
    ASSERT_TRUE(h) << h.error().to_string();
    EXPECT_EQ(h->service_state, OperatorServiceState::Running);
    EXPECT_EQ(h->authority.reason_code, std::optional<std::string>("AUTH_PENDING"));
    // An explicit null reads as an empty optional, the same as a member left out.
    EXPECT_FALSE(h->readiness.reason_code);
    EXPECT_EQ(h->snapshot_revision, 7u);
}

TEST(OperatorRecords, HealthReadingFailures) {
    struct Case {
        std::string name, text, message;
    };
    // The messages are compared whole, so wording, backquotes and the order of the listed variants
    // all count. The row with two keys shows that an enum may also come as an object, but then
    // with a single key.
    const Case cases[] = {
        {"missing liveness", health_with("liveness", ""), "missing field `liveness`"},
        {"reason code number", health_with("ets", R"({"status":"READY","reason_code":5})"),
         "invalid type: integer `5`, expected a string"},
        {"lower-case state", health_with("service_state", R"("running")"),
         "unknown variant `running`, expected one of `RUNNING`, `STOPPED`, `STARTING`, `DEGRADED`, `UNKNOWN`"},
        {"negative revision", health_with("snapshot_revision", "-1"),
         "invalid value: integer `-1`, expected u64"},
        {"fractional revision", health_with("snapshot_revision", "1.0"),
         "invalid type: floating point `1.0`, expected u64"},
        {"enum object with two keys", health_with("service_state", R"({"RUNNING":null,"STOPPED":null})"),
         "invalid value: map, expected map with a single key"},
        {"not an object", "5", "invalid type: integer `5`, expected struct OperatorHealth"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<OperatorHealth>(c.text), c.message) << c.name;
    // This is 2^64 - 1, the largest u64. It would not fit a signed 64-bit integer, and a double
    // would round it up out of range, so the number has to be kept as an unsigned integer all the
    // way.
    EXPECT_EQ(read_error<OperatorHealth>(health_with("snapshot_revision", "18446744073709551615")), "<ok>");
}

// Records can also be read from arrays, where position takes the place of the key and the length
// must match the number of fields.
TEST(OperatorRecords, ArrayForms) {
    const std::string component = R"({"status":"READY"})";
    std::string thirteen = R"(["vandr.headless-operator.v1","P","R","O","RUNNING")";
    // Five leading values and eight components make 13 elements, one short of the 14 fields. The
    // closing bracket is left off so that each check can add its own ending.
    for (int i = 0; i < 8; ++i) thirteen += "," + component;
    EXPECT_EQ(read_error<OperatorHealth>(thirteen + "]"),
              "invalid length 13, expected struct OperatorHealth with 14 elements");
    // The 14th element is the snapshot revision. One more gives a different message from the short
    // array, without the name of the struct.
    EXPECT_EQ(read_error<OperatorHealth>(thirteen + ",3]"), "<ok>");
    EXPECT_EQ(read_error<OperatorHealth>(thirteen + ",3,4]"), "invalid length 15, expected fewer elements in array");
    std::string detail = R"(["vandr.headless-operator.v1","w",null,"RUNNING","summary")";
    // Five values, 16 nulls and the timestamp make 22 elements, and the final 4 is the 23rd. The
    // nulls pass because the fields in those positions accept null.
    for (int i = 0; i < 16; ++i) detail += ",null";
    EXPECT_EQ(read_error<OperatorWorkDetail>(detail + R"(,"2026-01-01T00:00:00Z"])"),
              "invalid length 22, expected struct OperatorWorkDetail with 23 elements");
    EXPECT_EQ(read_error<OperatorWorkDetail>(detail + R"(,"2026-01-01T00:00:00Z",4])"), "<ok>");
}

TEST(OperatorRecords, StatusCountsAndReadinessForm) {
    const std::string base = R"({"schema_version":"vandr.headless-operator.v1","interface":"HEADLESS",
 "default_operating_posture":"P","vuzedudu_role":"R","operating_model_owner":"O","service_state":"RUNNING",
 "readiness":READINESS,"authority":{"status":"READY"},"ets":{"status":"READY"},"tresmill":{"status":"READY"},
 "runtime":{"status":"READY"},"general_work":{"status":"READY"},"product_asset_work":{"status":"READY"},
 "active_work":{"state":"KNOWN"},"blocked_work":{"state":"UNKNOWN","value":5},TOTAL"snapshot_revision":1})";
    auto make = [&](std::string readiness, std::string total) {
        std::string s = base;
        // The search is case-sensitive, so it finds the upper-case placeholder and not the
        // "readiness" key in front of it. The lengths 9 and 5 are those of the two placeholder
        // words and must change with them.
        s.replace(s.find("READINESS"), 9, readiness);
        s.replace(s.find("TOTAL"), 5, total);
        return s;
    };
    // The member brings its own trailing comma, so an empty string in its place drops it and still
    // leaves valid JSON.
    const std::string total = R"("total_work":{"state":"KNOWN","value":0},)";
    auto s = json::from_value<OperatorStatus>(parsed_record(make(R"("READY")", total)));
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_FALSE(s->last_receipt_ref);
    EXPECT_EQ(read_error<OperatorStatus>(make(R"("READY")", "")), "missing field `total_work`");
    // The status record takes readiness as a bare enum, unlike the health record with its object.
    // Given an object, the reader takes its only key as the variant name, hence the complaint
    // about `status`.
    EXPECT_EQ(read_error<OperatorStatus>(make(R"({"status":"READY"})", total)),
              "unknown variant `status`, expected one of `READY`, `DEGRADED`, `NOT_READY`, `UNKNOWN`, "
              "`NOT_APPLICABLE`");
    // Only the state is required: active_work above has no value and still reads.
    EXPECT_EQ(read_error<CountProjection>(R"({"value":3})"), "missing field `state`");
}

TEST(OperatorRecords, WorkAndStoreRecords) {
    struct Case {
        std::string name, message, got;
    };
    // Each row reads a different type, so the result is computed while the table is built. The
    // first row passes with a returned_count of 3 and no items, as reading does not compare the
    // two. The row with only fallback_used reports the wrong type, not the many absent fields, so
    // a bad member is reported before missing ones are looked for.
    const Case cases[] = {
        {"empty listing", "<ok>",
         read_error<OperatorWorkList>(R"({"schema_version":"s","items":[],"returned_count":3,
            "total_count":{"state":"UNKNOWN"},"snapshot_revision":0})")},
        {"items not an array", "invalid type: string \"x\", expected a sequence",
         read_error<OperatorWorkList>(R"({"schema_version":"s","items":"x","returned_count":0,
            "total_count":{"state":"UNKNOWN"},"snapshot_revision":0})")},
        {"summary without updated_at", "missing field `updated_at`",
         read_error<OperatorWorkSummary>(R"({"work_id":"w","state":"ANY","request_summary":"r"})")},
        {"fallback as text", "invalid type: string \"true\", expected a boolean",
         read_error<OperatorWorkDetail>(R"({"fallback_used":"true"})")},
        {"store count of the other store", "missing field `recorded_asset_count`",
         read_error<OperatorTresmillStatus>(R"({"schema_version":"s","status":"READY","binding_configured":true,
            "recorded_correlation_count":{"state":"UNKNOWN"},"snapshot_revision":1})")},
        {"ledger count of the other store", "missing field `recorded_correlation_count`",
         read_error<OperatorEtsStatus>(R"({"schema_version":"s","status":"READY","binding_configured":true,
            "recorded_asset_count":{"state":"UNKNOWN"},"snapshot_revision":1})")},
        {"null binding flag", "invalid type: null, expected a boolean",
         read_error<OperatorEtsStatus>(R"({"schema_version":"s","status":"READY","binding_configured":null,
            "recorded_correlation_count":{"state":"UNKNOWN"},"snapshot_revision":1})")},
        {"not applicable ledger", "<ok>",
         read_error<OperatorEtsStatus>(R"({"schema_version":"s","status":"NOT_APPLICABLE","reason_code":"R",
            "binding_configured":false,"recorded_correlation_count":{"state":"UNKNOWN"},"snapshot_revision":1})")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.message) << c.name;
}

}  // namespace
