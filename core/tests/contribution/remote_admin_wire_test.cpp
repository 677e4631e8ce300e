// Reading one response frame of the appliance administration service: the
// tag beside the members, both forms of each variant, and the response
// record's strict member rules. The client reports every failure here as a
// malformed frame, so a reader that lets a bad frame through is the fault.
#include <gtest/gtest.h>

#include <string>

#include "remote_admin/records.hpp"

namespace {

using namespace remote_admin;

// Baseline record that the tests vary by one member at a time. It holds ten members, five of them
// null. Keep `"result":null` spelled without spaces, because a later helper finds and replaces
// that exact text.
const std::string RESPONSE =
    R"({"protocol_version":"vandr.remote-admin.v1","request_id":"r1","operation_id":null,"status":"HEALTHY",)"
    R"("reason_code":"OK","current_revision":7,"result":null,"state":null,"audit_reference":null,"evidence_reference":null})";

// The response record with one member replaced (or dropped when `value` is empty).
std::string response_with(const std::string& member, const std::string& value) {
    // A fresh parse on each call leaves RESPONSE untouched, so edits from one call don't carry
    // over into the next.
    auto v = json::parse(RESPONSE).value();
    // `value` is JSON text, so a string needs its own quotes, as in `"FAILED"` with the quotes
    // included. No JSON text is empty, which leaves the empty string free to mean removal.
    if (value.empty()) {
        v.as_object().erase(member);
    } else {
        // Adds the member when the baseline lacks it, which is how a case puts an undeclared
        // `vendor_note` into the record.
        v.as_object().insert_or_assign(member, json::parse(value).value());
    }
    return v.to_compact();
}

// Wraps a response in the tag-first object form. The text is pasted in unchecked, so a caller can
// pass a positional array or a record with a repeated member.
std::string success(const std::string& response) { return R"({"wire_status":"SUCCESS","response":)" + response + "}"; }

// Reduces a read to one string: "OK" or the reader's error text. A frame that is wrongly accepted
// gives "OK", which begins with none of the expected failures, so its table row fails and prints
// the frame.
std::string verdict(const std::string& frame) {
    auto r = json::from_text<RemoteAdminWireResponse>(frame);
    return r ? "OK" : r.error().to_string();
}

// Searching backwards from position 0 can match only at the very start, which makes this a prefix
// test. An expected failure may therefore stop early, as the bare "missing field" does for an
// incomplete state.
bool starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

TEST(RemoteAdminWireResponse, ReadsBothVariantsInBothForms) {
    // With the tag last, the reader meets the whole response before it knows which variant it
    // belongs to.
    auto tag_last = json::from_text<RemoteAdminWireResponse>(R"({"response":)" + RESPONSE + R"(,"wire_status":"SUCCESS"})");
    ASSERT_TRUE(tag_last) << tag_last.error().to_string();
    auto tag_first = json::from_text<RemoteAdminWireResponse>(success(RESPONSE));
    ASSERT_TRUE(tag_first);
    // std::get throws when the variant holds the other alternative, so this line also checks that
    // SUCCESS chose RemoteAdminSuccess.
    const auto& r = std::get<RemoteAdminSuccess>(tag_first->v).response;
    EXPECT_EQ(r.request_id, "r1");
    EXPECT_EQ(r.current_revision, 7u);
    EXPECT_FALSE(r.operation_id || r.result || r.state || r.audit_reference || r.evidence_reference);
    // Comparing the two written-out texts covers the whole record at once and shows that the tag's
    // position has no effect on what is read.
    EXPECT_EQ(json::to_compact(*tag_last).value(), json::to_compact(*tag_first).value());

    // In array form the tag is the first element and the variant's content follows it. For SUCCESS
    // that is the response record as a single element.
    auto array = json::from_text<RemoteAdminWireResponse>(R"(["SUCCESS",)" + RESPONSE + "]");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(std::get<RemoteAdminSuccess>(array->v).response.reason_code, "OK");

    // For ERROR the refusal's own fields follow the tag by position: request_id, code,
    // reason_code.
    auto error = json::from_text<RemoteAdminWireResponse>(R"(["ERROR","r1","SESSION_INVALID","EXPIRED"])");
    ASSERT_TRUE(error) << error.error().to_string();
    EXPECT_EQ(std::get<RemoteAdminRefusal>(error->v).code, RemoteAdminErrorCode::SessionInvalid);
    EXPECT_EQ(std::get<RemoteAdminRefusal>(error->v).reason_code, "EXPIRED");

    // Optional members absent read the same as optional members given as null.
    std::string lean = RESPONSE;
    for (auto m : {"operation_id", "result", "state", "audit_reference", "evidence_reference"})
        lean = response_with(m, "");
    auto lean_read = json::from_text<RemoteAdminWireResponse>(success(lean));
    ASSERT_TRUE(lean_read) << lean_read.error().to_string();
    EXPECT_EQ(json::to_compact(*lean_read).value(), json::to_compact(*tag_first).value());

    // 18446744073709551615 is 2^64 - 1, the largest u64. It also passes through the parse and
    // rewrite in response_with, so the check fails if either step rounds it through a double. The
    // next number up is refused in the following test.
    auto wide = json::from_text<RemoteAdminWireResponse>(success(response_with("current_revision", "18446744073709551615")));
    ASSERT_TRUE(wide);
    EXPECT_EQ(std::get<RemoteAdminSuccess>(wide->v).response.current_revision, 18446744073709551615u);
    // Besides a plain string, a status may be a map with one key naming the variant. Both null and
    // an empty object are accepted as the content of that key.
    for (auto status : {R"({"RECONCILED":null})", R"({"RECONCILED":{}})"}) {
        auto s = json::from_text<RemoteAdminWireResponse>(success(response_with("status", status)));
        ASSERT_TRUE(s) << status << ": " << s.error().to_string();
        EXPECT_EQ(std::get<RemoteAdminSuccess>(s->v).response.status, RemoteAdminResponseStatus::Reconciled);
    }
}

TEST(RemoteAdminWireResponse, RefusesWhatTheProtocolDoesNotAllow) {
    // `failure` is the start of the expected message, compared by `starts`, not the full text.
    struct Case { std::string frame; std::string failure; };
    // The eighteen codes in the order the message prints them. Adding, renaming or reordering a
    // code changes that message, and this list must change with it.
    const std::string error_codes =
        "`INVALID_CONTRACT`, `PROTOCOL_VERSION_MISMATCH`, `CLIENT_NOT_TRUSTED`, `IDENTITY_BINDING_MISMATCH`, "
        "`SESSION_INVALID`, `REQUEST_STALE`, `OPERATION_NOT_ALLOWED`, `REPLAY_DETECTED`, `RECONCILIATION_NOT_FOUND`, "
        "`ADMIN_DENIED`, `STORE_INTEGRITY`, `DURABILITY_FAILURE`, `MALFORMED_REQUEST`, `FRAME_TOO_LARGE`, "
        "`TLS_FAILURE`, `NETWORK_FAILURE`, `OPERATION_TIMEOUT`, `CONFIGURATION_INVALID`";
    // Array lengths are counted after the tag is taken off, so `["ERROR","r1","SESSION_INVALID"]`
    // reports length 2 of 3. The revision rows separate kinds of refusal: -1 is an integer out of
    // range, an invalid value, while 1.0 is an invalid type even though it is whole.
    // 18446744073709551616 is 2^64, no longer fits an integer, and is reported as a floating point
    // number.
    const Case cases[] = {
        {R"({"response":)" + RESPONSE + "}", "missing field `wire_status`"},
        {R"({"wire_status":"SUCCESS","wire_status":"SUCCESS","response":)" + RESPONSE + "}",
         "duplicate field `wire_status`"},
        {R"({"wire_status":"Success","response":)" + RESPONSE + "}",
         "unknown variant `Success`, expected `SUCCESS` or `ERROR`"},
        {R"({"wire_status":0})", "invalid type: integer `0`, expected variant identifier"},
        {R"({"wire_status":"SUCCESS","request_id":"r1","response":)" + RESPONSE + "}",
         "unknown field `request_id`, expected `response`"},
        {R"({"wire_status":"SUCCESS"})", "missing field `response`"},
        {R"({"wire_status":"ERROR","request_id":"r1","code":"session_invalid","reason_code":"X"})",
         "unknown variant `session_invalid`, expected one of " + error_codes},
        {R"({"wire_status":"ERROR","request_id":"r1","code":"SESSION_INVALID"})", "missing field `reason_code`"},
        {R"(["ERROR","r1","SESSION_INVALID"])",
         "invalid length 2, expected struct variant RemoteAdminWireResponse::Error with 3 elements"},
        {"[]", "missing field `wire_status`"},
        {success(R"(["vandr.remote-admin.v1","r1",null,"HEALTHY","OK",7,null,null,null])"),
         "invalid length 9, expected struct RemoteAdminResponse with 10 elements"},
        {R"({"wire_status":"SUCCESS","response":)" + RESPONSE + R"(,"response":)" + RESPONSE + "}",
         "duplicate field `response`"},
        {success(response_with("vendor_note", R"("x")")),
         "unknown field `vendor_note`, expected one of `protocol_version`, `request_id`, `operation_id`, `status`, "
         "`reason_code`, `current_revision`, `result`, `state`, `audit_reference`, `evidence_reference`"},
        {success(response_with("status", "")), "missing field `status`"},
        {success(response_with("reason_code", "")), "missing field `reason_code`"},
        {success(response_with("current_revision", "")), "missing field `current_revision`"},
        {success(response_with("current_revision", "null")), "invalid type: null, expected u64"},
        {success(response_with("current_revision", "-1")), "invalid value: integer `-1`, expected u64"},
        {success(response_with("current_revision", "1.0")), "invalid type: floating point `1.0`, expected u64"},
        {success(response_with("current_revision", "18446744073709551616")),
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {success(response_with("status", R"("FAILED")")),
         "unknown variant `FAILED`, expected one of `HEALTHY`, `SUCCEEDED`, `RECONCILED`"},
        {success(response_with("state", R"({"schema_version":"x"})")), "missing field"},
        {success(RESPONSE) + " x", "trailing characters"},
        {" \n\t", "EOF while parsing a value"},
        {R"("SUCCESS")", "invalid type: string \"SUCCESS\", expected internally tagged enum RemoteAdminWireResponse"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after one fails, so a single run shows
    // every mismatch.
    for (const auto& c : cases) {
        auto v = verdict(c.frame);
        EXPECT_TRUE(starts(v, c.failure)) << c.frame << "\n  gave: " << v << "\n  want: " << c.failure;
    }
}

TEST(RemoteAdminWireResponse, OperationResultAndReceiptAreStrict) {
    // An applied operation whose resulting revision, 5, is below its prior revision, 6.
    // `platform_authorization` is left out, so frames built from it also show that this member is
    // optional.
    const std::string result =
        R"({"request_id":"r1","operation":"SERVICE_RESTART","decision":"APPLIED","reason_code":"OK",)"
        R"("prior_revision":6,"resulting_revision":5,"mutation_applied":true,"audit_reference":"audit:r1"})";
    // Edits one member of the operation result, then sets the result into the baseline response
    // and wraps that as a SUCCESS frame. It follows the convention of response_with: JSON text
    // replaces or adds, an empty string removes.
    auto result_with = [&](const std::string& member, const std::string& value) {
        auto v = json::parse(result).value();
        if (value.empty()) v.as_object().erase(member);
        else v.as_object().insert_or_assign(member, json::parse(value).value());
        return success(response_with("result", v.to_compact()));
    };
    // Gives eleven of the receipt's thirteen members. The two `external_authority_` members are
    // missing, and the frame that carries this receipt must still read.
    const std::string receipt =
        R"({"receipt_id":"x","request_id":"r1","actor_id":"a","organization_id":"o","appliance_id":"p",)"
        R"("installation_id":"i","operation":"SERVICE_RESTART","expected_revision":6,"authority_reference":"ref",)"
        R"("request_digest":"d1","receipt_digest":"d2"})";

    // A smaller resulting revision reads: the reader compares nothing.
    for (auto frame : {result_with("prior_revision", "6"), result_with("platform_authorization", "null"),
                       result_with("decision", R"({"APPLIED":null})"), result_with("platform_authorization", receipt),
                       success(response_with("result", R"(["r1","STATUS","DENIED","NO",1,1,false,"a",null])"))}) {
        // The first frame replaces 6 with 6, so it is the plain result. The last is the positional
        // form, where `platform_authorization` needs its place filled: nine elements ending in
        // null, although the object form may omit the member.
        auto r = json::from_text<RemoteAdminWireResponse>(frame);
        ASSERT_TRUE(r) << frame << ": " << r.error().to_string();
        // A successful read is not enough, since `result` is optional and the baseline has it
        // null. This shows the operation result was actually kept.
        ASSERT_TRUE(std::get<RemoteAdminSuccess>(r->v).response.result);
    }

    // The extra member goes into the receipt, two records below the response, to show that unknown
    // names are refused at that depth too.
    auto receipt_with_note = json::parse(receipt).value();
    receipt_with_note.as_object().insert_or_assign("note", json::Value());
    struct Case { std::string frame; std::string failure; };
    // An empty object is reported by its first declared member, `request_id`. Wrong array lengths
    // give two different messages: eight elements is too short and names the struct, ten is too
    // long and names only the nine expected. Booleans are not converted from 1 or "true", and the
    // map form of a variant must hold exactly one key.
    const Case cases[] = {
        {success(response_with("result", "{}")), "missing field `request_id`"},
        {result_with("prior_revision", ""), "missing field `prior_revision`"},
        {result_with("mutation_applied", R"("true")"), "invalid type: string \"true\", expected a boolean"},
        {result_with("mutation_applied", "1"), "invalid type: integer `1`, expected a boolean"},
        {result_with("resulting_revision", "-1"), "invalid value: integer `-1`, expected u64"},
        {result_with("decision", R"("applied")"),
         "unknown variant `applied`, expected one of `APPLIED`, `AUTHORIZED`, `DENIED`, `FAILED`, `REPLAYED`"},
        {result_with("decision", R"({"APPLIED":null,"DENIED":null})"),
         "invalid value: map, expected map with a single key"},
        {result_with("note", "0"),
         "unknown field `note`, expected one of `request_id`, `operation`, `decision`, `reason_code`, "
         "`prior_revision`, `resulting_revision`, `mutation_applied`, `audit_reference`, `platform_authorization`"},
        {success(response_with("result", R"(["r1","STATUS","DENIED","NO",1,1,false,"a"])")),
         "invalid length 8, expected struct AdminOperationResult with 9 elements"},
        {success(response_with("result", R"(["r1","STATUS","DENIED","NO",1,1,false,"a",null,null])")),
         "invalid length 10, expected 9 elements in sequence"},
        {success(response_with("result", R"("r1")")),
         "invalid type: string \"r1\", expected struct AdminOperationResult"},
        {result_with("platform_authorization", receipt_with_note.to_compact()),
         "unknown field `note`, expected one of `receipt_id`, `request_id`, `actor_id`, `organization_id`, "
         "`appliance_id`, `installation_id`, `operation`, `expected_revision`, `authority_reference`, "
         "`external_authority_reference`, `external_authority_decision_digest`, `request_digest`, `receipt_digest`"},
    };
    for (const auto& c : cases) {
        auto v = verdict(c.frame);
        EXPECT_TRUE(starts(v, c.failure)) << c.frame << "\n  gave: " << v << "\n  want: " << c.failure;
    }
}

// The response stands inside the tagged part of the frame, which is held
// until its tag is known: a member given twice there, at any depth, is refused
// as it is elsewhere, so no two readers of one frame can take different values.
TEST(RemoteAdminWireResponse, AMemberGivenTwiceInsideTheTaggedPartIsRefused) {
    // Works on text because the member has to stand twice in the frame. The second copy goes in
    // ahead of the original, giving `"request_id":"r2","request_id":"r1"`. `text` is taken by
    // value, so the shared fixture stays as it was.
    auto twice = [](std::string text, const std::string& member, const std::string& again) {
        // Finds the first occurrence, which decides the depth being tested: `"operation"` hits the
        // result's own member, while `"receipt_id"` occurs only in the nested receipt. A member
        // that is not in the text gives npos, and the insert then throws.
        const auto at = text.find(member);
        return text.insert(at, again + ",");
    };
    const std::string receipt =
        R"({"receipt_id":"x","request_id":"r1","actor_id":"a","organization_id":"o","appliance_id":"p",)"
        R"("installation_id":"i","operation":"SERVICE_RESTART","expected_revision":6,"authority_reference":"ref",)"
        R"("request_digest":"d1","receipt_digest":"d2"})";
    // Nests the receipt inside the result, so a repeated member can be placed at either level
    // below the response.
    const std::string result =
        R"({"request_id":"r1","operation":"SERVICE_RESTART","decision":"APPLIED","reason_code":"OK",)"
        R"("prior_revision":6,"resulting_revision":7,"mutation_applied":true,"audit_reference":"audit:r1",)"
        R"("platform_authorization":)" + receipt + "}";
    // Splices the result in as text, unlike response_with, whose parse and rewrite need not keep a
    // repeated member.
    auto with_result = [&](const std::string& r) {
        std::string response = RESPONSE;
        // 13 is the length of `"result":null`: eight for the quoted name, one for the colon, four
        // for null. The count must change if the searched text does.
        response.replace(response.find(R"("result":null)"), 13, R"("result":)" + r);
        return response;
    };
    struct Case { std::string frame; std::string failure; };
    // Repeats a member at three depths (response, result, receipt) and across the tag-first,
    // tag-last and array forms. The last row does the same in the ERROR variant, whose members sit
    // beside the tag.
    const Case cases[] = {
        {success(twice(RESPONSE, R"("request_id")", R"("request_id":"r2")")), "duplicate field `request_id`"},
        {R"({"response":)" + twice(RESPONSE, R"("request_id")", R"("request_id":"r2")") + R"(,"wire_status":"SUCCESS"})",
         "duplicate field `request_id`"},
        {success(with_result(twice(result, R"("operation")", R"("operation":"STATUS")"))), "duplicate field `operation`"},
        {success(with_result(twice(result, R"("receipt_id")", R"("receipt_id":"y")"))), "duplicate field `receipt_id`"},
        {R"(["SUCCESS",)" + with_result(twice(result, R"("receipt_id")", R"("receipt_id":"y")")) + "]",
         "duplicate field `receipt_id`"},
        {R"({"wire_status":"ERROR","request_id":"r1","code":"SESSION_INVALID","reason_code":"X","reason_code":"Y"})",
         "duplicate field `reason_code`"},
    };
    for (const auto& c : cases) {
        auto v = verdict(c.frame);
        EXPECT_TRUE(starts(v, c.failure)) << c.frame << "\n  gave: " << v << "\n  want: " << c.failure;
    }
    // Read once, the same text still answers.
    auto whole = json::from_text<RemoteAdminWireResponse>(success(with_result(result)));
    ASSERT_TRUE(whole) << whole.error().to_string();
}

TEST(RemoteAdminWireResponse, StateProjectionSkipsWhatItDoesNotDeclareButItsServiceStateDoesNot) {
    // Gives six of the seven service fields. `reason_code` is omitted and is expected to read as
    // absent.
    const std::string service = R"({"lifecycle_state":"ACTIVE","enabled":true,"active":true,"process_alive":true,)"
                                R"("product_ready":true,"attention_required":false})";
    // `configuration` lists `b` before `a` and gives `b` twice with different values, which the
    // checks on order and size below depend on. `vendor_note` is not a declared member and must
    // not stop the read.
    const std::string state =
        R"({"schema_version":"vandr.appliance-admin-state.v1","canonical_owner":"VANDR_ENGINE_RUST",)"
        R"("organization_id":"o","appliance_id":"p","installation_id":"i","revision":3,"configuration_revision":1,)"
        R"("policy_revision":1,"configuration":{"b":1,"a":[true,null],"b":"x"},"policy_values":{},"service":)" +
        service +
        R"(,"active_product_revision":"r1","recovery_state":"RESTORE_PARTIAL","reconciliation_required":false,)"
        R"("retired":false,"pending_operation_count":0,"state_digest":"d","vendor_note":{"x":[1]},"vendor_note":2})";
    // Same editing convention as response_with, applied to one member of the state before it is
    // placed in the response.
    auto state_with = [&](const std::string& member, const std::string& value) {
        auto v = json::parse(state).value();
        if (value.empty()) v.as_object().erase(member);
        else v.as_object().insert_or_assign(member, json::parse(value).value());
        return success(response_with("state", v.to_compact()));
    };

    auto read = json::from_text<RemoteAdminWireResponse>(success(response_with("state", state)));
    ASSERT_TRUE(read) << read.error().to_string();
    // This reference points into `read`, so `read` has to stay alive and unchanged while `s` is in
    // use.
    const auto& s = *std::get<RemoteAdminSuccess>(read->v).response.state;
    // Three entries were written but two are expected, because the repeated `b` counts once.
    ASSERT_EQ(s.configuration.size(), 2u);
    // `a` comes first although the text starts with `b`, so iteration follows key order, not the
    // order in the frame.
    EXPECT_EQ(s.configuration.begin()->first, "a");
    // Of the two values given for `b`, 1 and then "x", the later one stands.
    EXPECT_EQ(s.configuration.at("b").as_string(), "x");
    EXPECT_FALSE(s.service.reason_code || s.staged_product_revision || s.last_restore_digest || s.audit);
    // An empty list must stay distinct from no list: here `audit` is present with nothing in it,
    // while the state above left it absent.
    auto empty_audit = json::from_text<RemoteAdminWireResponse>(state_with("audit", "[]"));
    ASSERT_TRUE(empty_audit) << empty_audit.error().to_string();
    EXPECT_TRUE(std::get<RemoteAdminSuccess>(empty_audit->v).response.state->audit->empty());

    // Declared order of the service fields, as the unknown-field message prints them.
    const std::string service_fields =
        "`lifecycle_state`, `enabled`, `active`, `process_alive`, `product_ready`, `attention_required`, `reason_code`";
    struct Case { std::string frame; std::string failure; };
    // `configuration` is required to be a map, so null is refused and not read as an empty one.
    // The service array has eight elements, one more than its seven fields. The pending count
    // reports `usize` where the revisions elsewhere report `u64`. The `recovery_state` row stops
    // before the list of allowed variants, so it does not pin that list.
    const Case cases[] = {
        {success(response_with("state", "{}")), "missing field `schema_version`"},
        {state_with("service", R"({"lifecycle_state":"ACTIVE","enabled":true,"active":true,"process_alive":true,)"
                               R"("product_ready":true,"attention_required":false,"note":0})"),
         "unknown field `note`, expected one of " + service_fields},
        {state_with("service", R"({"enabled":true})"), "missing field `lifecycle_state`"},
        {state_with("service", R"(["ACTIVE",true,true,true,true,false,null,null])"),
         "invalid length 8, expected 7 elements in sequence"},
        {state_with("configuration", "null"), "invalid type: null, expected a map"},
        {state_with("configuration", "[]"), "invalid type: sequence, expected a map"},
        {state_with("audit", "{}"), "invalid type: map, expected a sequence"},
        {state_with("pending_operation_count", "-1"), "invalid value: integer `-1`, expected usize"},
        {state_with("reconciliation_required", "1"), "invalid type: integer `1`, expected a boolean"},
        {state_with("recovery_state", R"("restore_partial")"), "unknown variant `restore_partial`"},
    };
    for (const auto& c : cases) {
        auto v = verdict(c.frame);
        EXPECT_TRUE(starts(v, c.failure)) << c.frame << "\n  gave: " << v << "\n  want: " << c.failure;
    }
}
