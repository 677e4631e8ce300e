/*
 * Checks how operator payloads are decoded, judged ready or not, and printed. Sample JSON texts
 * are parsed, in some cases changed in one member by with(), and handed to decode_operator_payload
 * with options that pick the payload kind and the output mode. One table pins the text views byte
 * for byte; the other pins the readiness result, the JSON and quiet outputs, and the errors. Both
 * tables share the samples, so editing a member of one can change expected results in several
 * places.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "json/record.hpp"
#include "vandrctl/vandrctl.hpp"

using namespace headless::operator_;
using vandrctl::OperatorOptions;
using vandrctl::OperatorPayloadKind;

namespace {

// The result is unwrapped without a check, so the text passed in has to be valid JSON.
json::Value parsed_view(const std::string& text) { return json::parse(text).value(); }

// The three counts cover separate paths: KNOWN with 0 prints 0, KNOWN without a value prints
// UNKNOWN, and UNKNOWN with a stray 5 also prints UNKNOWN. The reason HIDDEN must not reach the
// text view, whose rows for authority and runtime show the bare status, while the ETS row does
// show its reason.
const std::string kViewStatus = R"({"schema_version":"vandr.headless-operator.v1","interface":"HEADLESS",
 "default_operating_posture":"P","vuzedudu_role":"R","operating_model_owner":"O","service_state":"RUNNING",
 "readiness":"READY","authority":{"status":"READY","reason_code":"HIDDEN"},
 "ets":{"status":"DEGRADED","reason_code":"ETS_LAG"},"tresmill":{"status":"READY"},
 "runtime":{"status":"NOT_READY","reason_code":"HIDDEN"},"general_work":{"status":"READY"},
 "product_asset_work":{"status":"READY"},"active_work":{"state":"KNOWN","value":0},
 "blocked_work":{"state":"KNOWN"},"total_work":{"state":"UNKNOWN","value":5},"snapshot_revision":42})";

// Here readiness is an object with its own status, where the status payload has a plain string.
// That one member is READY while authority is DEGRADED and product asset work is NOT_READY, and
// the payload still counts as ready.
const std::string kHealth = R"({"schema_version":"vandr.headless-operator.v1","default_operating_posture":"P",
 "vuzedudu_role":"R","operating_model_owner":"O","service_state":"RUNNING","liveness":{"status":"READY"},
 "readiness":{"status":"READY"},"authority":{"status":"DEGRADED","reason_code":"A1"},"ets":{"status":"READY"},
 "tresmill":{"status":"NOT_APPLICABLE"},"runtime":{"status":"UNKNOWN"},"general_work":{"status":"READY"},
 "product_asset_work":{"status":"NOT_READY","reason_code":"P1"},"snapshot_revision":3})";

// NOT_APPLICABLE decodes without an error but counts as not ready.
const std::string kEts = R"({"schema_version":"vandr.headless-operator.v1","status":"NOT_APPLICABLE",
 "reason_code":"ETS_UNBOUND","binding_configured":false,"recorded_correlation_count":{"state":"UNKNOWN"},
 "snapshot_revision":9})";

// There is no reason_code, so the view prints NONE. The extra member zz is accepted: the text view
// leaves it out and the JSON output keeps it.
const std::string kTresmill = R"({"schema_version":"vandr.headless-operator.v1","status":"READY",
 "binding_configured":true,"recorded_asset_count":{"state":"KNOWN","value":12},"snapshot_revision":9,"zz":1})";

// The value is itself JSON text, so a string needs its own quotes inside the raw literal:
// R"("DEGRADED")" gives a string, while a bare DEGRADED would not parse.
json::Value with(const std::string& text, const std::string& key, const std::string& value) {
    json::Value v = parsed_view(text);
    // Overwrites a member that is present, such as readiness, and adds one that is absent, such as
    // last_receipt_ref. The shared sample stays as it was because v is a fresh parse.
    v.as_object().insert_or_assign(key, parsed_view(value));
    return v;
}

TEST(VandrctlViews, ValueTexts) {
    // A count needs both the Known state and a value to print as a number; lacking either gives
    // UNKNOWN. A known zero is a real count and prints as 0.
    EXPECT_EQ(vandrctl::format_count({CountState::Known, std::nullopt}), "UNKNOWN");
    EXPECT_EQ(vandrctl::format_count({CountState::Unknown, 5}), "UNKNOWN");
    EXPECT_EQ(vandrctl::format_count({CountState::Known, 0}), "0");
    EXPECT_EQ(vandrctl::format_component_status({OperatorReadiness::Degraded, std::nullopt}), "DEGRADED");
    EXPECT_EQ(vandrctl::format_component_status({OperatorReadiness::NotReady, "R"}), "NOT_READY (R)");
    EXPECT_EQ(vandrctl::format_readiness_name(OperatorReadiness::NotApplicable), "NOT_APPLICABLE");
}

// Labels are padded so that values start after 22 characters: "Service" takes 7 and 15 spaces,
// "Recorded Correlations" takes 21 and a single space. A longer label would shift the whole
// column.
TEST(VandrctlViews, ViewsAreByteExact) {
    struct Case {
        OperatorPayloadKind kind;
        std::string payload, view;
    };
    const Case cases[] = {
        {OperatorPayloadKind::Status, kViewStatus,
         "Quenvale Headless\n\n"
         "Service               RUNNING\n"
         "Readiness             READY\n"
         "Authority             READY\n"
         "ETS                   DEGRADED (ETS_LAG)\n"
         "Tresmill              READY\n"
         "Runtime               NOT_READY\n"
         "\n"
         "Active Work           0\n"
         "Blocked Work          UNKNOWN\n"
         "Total Work            UNKNOWN\n"
         "Last Receipt          NOT_AVAILABLE\n"
         "Snapshot Revision     42\n"},
        {OperatorPayloadKind::Health, kHealth,
         "Quenvale Health\n\n"
         "Liveness              READY\n"
         "Core Readiness        READY\n"
         "Authority             DEGRADED (A1)\n"
         "ETS                   READY\n"
         "Tresmill              NOT_APPLICABLE\n"
         "Runtime               UNKNOWN\n"
         "General Work          READY\n"
         "Product Asset Work    NOT_READY (P1)\n"
         "Snapshot Revision     3\n"},
        {OperatorPayloadKind::EtsStatus, kEts,
         "Quenvale ETS\n\n"
         "Readiness             NOT_APPLICABLE\n"
         "Reason                ETS_UNBOUND\n"
         "Binding Configured    false\n"
         "Recorded Correlations UNKNOWN\n"
         "Snapshot Revision     9\n"},
        {OperatorPayloadKind::TresmillStatus, kTresmill,
         "Quenvale Tresmill\n\n"
         "Readiness             READY\n"
         "Reason                NONE\n"
         "Binding Configured    true\n"
         "Recorded Assets       12\n"
         "Snapshot Revision     9\n"},
        {OperatorPayloadKind::Status, with(kViewStatus, "last_receipt_ref", R"("receipt-9")").to_compact(),
         "Quenvale Headless\n\n"
         "Service               RUNNING\n"
         "Readiness             READY\n"
         "Authority             READY\n"
         "ETS                   DEGRADED (ETS_LAG)\n"
         "Tresmill              READY\n"
         "Runtime               NOT_READY\n"
         "\n"
         "Active Work           0\n"
         "Blocked Work          UNKNOWN\n"
         "Total Work            UNKNOWN\n"
         "Last Receipt          receipt-9\n"
         "Snapshot Revision     42\n"},
    };
    for (const auto& c : cases) {
        // The json and quiet options keep their defaults here, which select the text view.
        OperatorOptions options;
        options.kind = c.kind;
        std::ostringstream out;
        auto r = vandrctl::decode_operator_payload(parsed_view(c.payload), options, out);
        // Checks only that decoding worked, not the readiness it returned, since a view is also
        // printed for payloads that are not ready. The message is built only on failure, so
        // error() is not read from a good result.
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(out.str(), c.view);
    }
}

TEST(VandrctlDecode, ReadinessOutputAndFailures) {
    struct Case {
        std::string name;
        OperatorPayloadKind kind;
        json::Value payload;
        bool json = false, quiet = false;
        // Not ready is a successful result that holds false. An empty value here means the payload
        // is refused, and it selects the error checks in the loop.
        std::optional<bool> ready;   // empty: an error
        std::string out_or_message;  // stdout, or the error's message
    };
    // The expected text comes from the whole payload, so JSON mode has to print the members the
    // text view has no row for, such as general_work, and end with a newline.
    const std::string degraded_json = with(kViewStatus, "readiness", R"("DEGRADED")").to_compact() + "\n";
    // Quiet empties the output but keeps the result, so a caller can still tell ready from not
    // ready. The generic payload is printed as JSON even without the json option; its keys come
    // out sorted, a before b, and the escaped letter is written as two UTF-8 bytes.
    const Case cases[] = {
        {"status degraded, json", OperatorPayloadKind::Status, with(kViewStatus, "readiness", R"("DEGRADED")"), true,
         false, false, degraded_json},
        {"health not ready, quiet", OperatorPayloadKind::Health,
         with(kHealth, "readiness", R"({"status":"NOT_READY"})"), false, true, false, ""},
        {"health ready, quiet", OperatorPayloadKind::Health, parsed_view(kHealth), false, true, true, ""},
        {"tresmill json keeps unknown members", OperatorPayloadKind::TresmillStatus, parsed_view(kTresmill), true, false,
         true, parsed_view(kTresmill).to_compact() + "\n"},
        {"ets not applicable", OperatorPayloadKind::EtsStatus, parsed_view(kEts), true, false, false,
         parsed_view(kEts).to_compact() + "\n"},
        {"interface lower case", OperatorPayloadKind::Status, with(kViewStatus, "interface", R"("headless")"), false,
         false, std::nullopt, "operator interface is not HEADLESS"},
        {"newer schema", OperatorPayloadKind::Health,
         with(kHealth, "schema_version", R"("vandr.headless-operator.v2")"), true, false, std::nullopt,
         "unsupported operator schema vandr.headless-operator.v2"},
        {"unreadable payload", OperatorPayloadKind::EtsStatus, parsed_view("null"), false, false, std::nullopt,
         "service returned an invalid typed operator payload: invalid type: null, expected struct "
         "OperatorEtsStatus"},
        {"generic payload printed as is", OperatorPayloadKind::Generic, parsed_view(R"({"b":1,"a":"\u00e9"})"), false,
         false, true, "{\"a\":\"\xc3\xa9\",\"b\":1}\n"},
        {"generic null", OperatorPayloadKind::Generic, json::Value(), false, false, true, "null\n"},
    };
    for (const auto& c : cases) {
        OperatorOptions options;
        options.kind = c.kind;
        options.json = c.json;
        options.quiet = c.quiet;
        std::ostringstream out;
        auto r = vandrctl::decode_operator_payload(c.payload, options, out);
        if (c.ready) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ(*r, *c.ready) << c.name;
            EXPECT_EQ(out.str(), c.out_or_message) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().code, "VANDR_OPERATOR_STATUS_UNAVAILABLE") << c.name;
            EXPECT_EQ(r.error().exit_code, 3u) << c.name;
            // The error carries the json option along, as the newer schema case shows by setting
            // it to true.
            EXPECT_EQ(r.error().json, c.json) << c.name;
            EXPECT_EQ(r.error().message, c.out_or_message) << c.name;
            // A refused payload must leave the stream untouched, so no partial view comes before
            // the error.
            EXPECT_EQ(out.str(), "") << c.name;
        }
    }
}

}  // namespace
