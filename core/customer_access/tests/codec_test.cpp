// The request codec: every operation reads and writes back, the edge forms of
// the operation, payload and envelope readers, and the response reader.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "customer_access/operation.hpp"
#include "customer_access/response.hpp"
#include "request_fixtures.hpp"

namespace customer_access {
namespace {

using testing::envelope_text;
using testing::every_operation;
using testing::INVOCATION;
using testing::operation_text;

// The written form of what was read, or the reading error's message.
std::string reread(const std::string& text) {
    auto op = json::from_text<CustomerAccessOperation>(text);
    // The prefix lets one table hold both outcomes: `check` looks for it to choose how a row is
    // compared. No accepted operation can be mistaken for a refusal, since the written form is
    // JSON and begins with `{`.
    if (!op) return "ERROR " + op.error().message;
    auto written = json::to_compact(*op);
    // A value that reads but can't be written yields a text that is neither JSON nor prefixed with
    // "ERROR ", so it matches no expected text in the tables below and the row fails.
    return written ? *written : "WRITE FAILED";
}

// The comparison is on text, not on values, so the payloads from `every_operation` must already be
// spelled as the writer spells them: compact, members in its order, nulls where it writes them. A
// payload that reads correctly but is spelled otherwise fails here.
TEST(OperationCodec, EveryOperationReadsAndIsWrittenBackUnchanged) {
    for (const auto& [tag, payload] : every_operation()) {
        const std::string text = operation_text(tag, payload);
        EXPECT_EQ(reread(text), text) << tag;
        auto op = json::from_text<CustomerAccessOperation>(text);
        // An ASSERT, because `*op` is used next. It leaves the whole test, so the operations after
        // a failing one are not tried, while the EXPECT above lets the loop go on.
        ASSERT_TRUE(op);
        // The round trip alone wouldn't show that `operation_tag` agrees with the written `type`,
        // so it is compared separately.
        EXPECT_EQ(operation_tag(*op), tag);
        // The same operation once more, now as a member of an envelope, where its reader must stop
        // at the end of its own object and leave the rest to the envelope's reader.
        const std::string envelope = envelope_text("req-1", text);
        auto read = json::from_text<CustomerAccessEnvelope>(envelope);
        ASSERT_TRUE(read) << tag << ": " << read.error().message;
        EXPECT_EQ(json::to_compact(*read).value(), envelope);
    }
}

TEST(OperationCodec, PayloadBeforeTypeReadsTheSameOperation) {
    for (const auto& [tag, payload] : every_operation()) {
        // An empty string marks an operation without a payload. Pasted into the text below it
        // would give `"payload":,"type":...`, which isn't JSON.
        if (payload.empty()) continue;
        // With the payload first, the reader meets it before it knows which operation it belongs
        // to, and has to hold it until the tag arrives. The expected text has `type` first again,
        // because the order of the input isn't kept.
        const std::string reversed = R"({"payload":)" + payload + R"(,"type":")" + tag + R"("})";
        EXPECT_EQ(reread(reversed), operation_text(tag, payload)) << tag;
    }
}

// One row of a table: a bare operation text, without an envelope, and what `reread` should make of
// it.
struct Case {
    std::string input;
    std::string expected;  // the written form, or "ERROR " and the start of the message
};

// Runs a table of rows through `reread`. A mismatch doesn't stop the loop, so one run reports all
// failing rows. The input is printed with each failure because the reported source line is in this
// helper and doesn't tell which row failed.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        std::string got = reread(c.input);
        // Errors are matched by their start only, so a row may stop at "ERROR invalid type" and
        // leave the rest of the message open, and a bare "ERROR " accepts any refusal.
        if (c.expected.starts_with("ERROR ")) {
            EXPECT_TRUE(got.starts_with(c.expected)) << c.input << "\n got: " << got;
        } else {
            // Accepted input is compared whole: a dropped, added or reordered member in the
            // written form is a failure.
            EXPECT_EQ(got, c.expected) << c.input;
        }
    }
}

TEST(OperationCodec, TagAndPayloadForms) {
    // The single written form that the first five rows share. A null payload, an array in place of
    // the object, and unknown members beside `type` all vanish when the operation is written back.
    const std::string health = R"({"type":"HEALTH"})";
    const std::string begin = R"({"type":"BUILDER_REGISTRATION_BEGIN","payload":{"target_binding_id":"b"}})";
    // An operation without a payload takes an absent or null `payload` but not `{}`; one with a
    // payload needs the member. The tag may also be an object with one null member, as in
    // `{"BUILDER_OPEN_SESSION":null}`, but only as the value of `type`, not in the array form.
    // Tags are compared exactly, so case and a leading space matter. A repeated `type` or
    // `payload` is refused even if both values agree, and also where the payloads come before the
    // tag.
    check({
        {R"({"type":"HEALTH"})", health},
        {R"({"type":"HEALTH","payload":null})", health},
        {R"({"payload":null,"type":"HEALTH"})", health},
        {R"(["HEALTH",null])", health},
        {R"({"x":1,"type":"HEALTH","y":[{}]})", health},
        {R"({"type":{"BUILDER_OPEN_SESSION":null}})", R"({"type":"BUILDER_OPEN_SESSION"})"},
        {R"(["HEALTH"])", "ERROR invalid length 1, expected adjacently tagged enum CustomerAccessOperation"},
        {R"([])", "ERROR invalid length 0, expected adjacently tagged enum CustomerAccessOperation"},
        {R"(["HEALTH",null,1])", "ERROR trailing characters"},
        {R"([{"HEALTH":null},null])", "ERROR invalid type"},
        {R"({"type":"HEALTH","payload":{}})", "ERROR invalid type: map, expected unit variant CustomerAccessOperation::Health"},
        {R"({"type":"BUILDER_PREPARE"})", "ERROR missing field `payload`"},
        {R"({})", "ERROR missing field `type`"},
        {R"({"payload":null})", "ERROR missing field `type`"},
        {R"({"type":"HEALTH","type":"HEALTH"})", "ERROR duplicate field `type`"},
        {R"({"payload":1,"payload":2,"type":"HEALTH"})", "ERROR duplicate field `payload`"},
        {R"({"type":"HEALTH","payload":null,"payload":null})", "ERROR duplicate field `payload`"},
        {R"({"type":"health"})",
         "ERROR unknown variant `health`, expected one of `HEALTH`, `BUILDER_PUBLIC_PROJECTION`, "
         "`BUILDER_OPEN_SESSION`, `BUILDER_STAGE_INPUTS`, `BUILDER_PREPARE`, `BUILDER_SUBMIT`, "
         "`BUILDER_APPROVAL_ACTION`, `BUILDER_APPROVAL_CHALLENGE_BEGIN`, `BUILDER_APPROVAL_COMPLETE`, "
         "`BUILDER_EXECUTE`, `BUILDER_REUSE_FORM`, `BUILDER_REGISTRATION_BEGIN`, `BUILDER_REGISTRATION_COMPLETE`, "
         "`BUILDER_CREDENTIAL_REVOKE`, `SDK_CANDIDATE_SUBMIT`, `OPEN_GENERAL_USER_SESSION`, "
         "`GENERAL_USER_PREPARE_AUDIT`, `GENERAL_USER_EXECUTE_AUDIT`, `GENERAL_USER_QUERY_AUDIT`, "
         "`GENERAL_USER_RESOLVE_AUDIT`, `EVALUATE_TRESMILL_ADMIN`"},
        {R"({"type":" HEALTH"})", "ERROR unknown variant ` HEALTH`"},
        {R"({"type":7})", "ERROR expected value"},
        {R"("HEALTH")", "ERROR invalid type: string \"HEALTH\", expected adjacently tagged enum CustomerAccessOperation"},
        // Objects of their own: unknown members dropped, arrays refused.
        {R"({"type":"BUILDER_REGISTRATION_BEGIN","payload":{"target_binding_id":"b","note":"x"}})", begin},
        {R"({"type":"BUILDER_REGISTRATION_BEGIN","payload":["b"]})",
         "ERROR invalid type: sequence, expected struct variant CustomerAccessOperation::BuilderRegistrationBegin"},
        {R"({"payload":["b"],"type":"BUILDER_REGISTRATION_BEGIN"})",
         "ERROR invalid type: sequence, expected struct variant CustomerAccessOperation::BuilderRegistrationBegin"},
        {R"({"type":"BUILDER_REGISTRATION_BEGIN","payload":null})",
         "ERROR invalid type: null, expected struct variant CustomerAccessOperation::BuilderRegistrationBegin"},
        {R"({"type":"BUILDER_REGISTRATION_COMPLETE","payload":{"target_binding_id":"b"}})",
         "ERROR missing field `challenge`"},
        {R"({"type":"GENERAL_USER_RESOLVE_AUDIT","payload":{"action_digest":"a","action_digest":"b"}})",
         "ERROR duplicate field `action_digest`"},
        {R"({"type":"BUILDER_CREDENTIAL_REVOKE","payload":{}})", "ERROR missing field `credential_id_sha256`"},
        {R"({"type":"BUILDER_CREDENTIAL_REVOKE","payload":{"credential_id_sha256":null}})", "ERROR invalid type"},
        {R"({"type":"BUILDER_CREDENTIAL_REVOKE","payload":{"credential_id_sha256":"d","extra":[1]}})",
         R"({"type":"BUILDER_CREDENTIAL_REVOKE","payload":{"credential_id_sha256":"d"}})"},
        {R"({"type":"SDK_CANDIDATE_SUBMIT"})", "ERROR missing field `payload`"},
    });
}

// Here the payloads are records with rules of their own: some refuse unknown members and others
// drop them, some take an array in place of an object, and an absent member may be an error, a
// null or nothing at all in the written form.
TEST(OperationCodec, PayloadRecordsReadByTheirOwnRules) {
    const std::string& I = INVOCATION;
    // `decision` is pasted in as raw JSON, so a caller supplies the quotes itself: `"GRANT"` with
    // quotes for the plain form, `{"GRANT":null}` for the object form.
    auto action = [&](const std::string& decision) {
        return R"({"type":"BUILDER_APPROVAL_ACTION","payload":{"invocation":)" + I +
               R"(,"work_id":"w","approval_id":"a","plan_digest":"d","decision":)" + decision +
               R"(,"explicit_action":true,"ui_action_id":"u"}})";
    };
    // The same action with the payload ahead of the tag, so that it is held first and read later.
    // The two routes differ on one input: `{"GRANT":{}}` is refused when read straight from the
    // text and accepted when it was held. An unknown name is refused on both with the same
    // message.
    auto action_first = [&](const std::string& decision) {
        return R"({"payload":{"invocation":)" + I + R"(,"work_id":"w","approval_id":"a","plan_digest":"d","decision":)" +
               decision + R"(,"explicit_action":true,"ui_action_id":"u"},"type":"BUILDER_APPROVAL_ACTION"})";
    };
    const std::string granted = action(R"("GRANT")");
    // `rest` follows the last required member directly, so it must be empty or begin with a comma.
    // With an empty `rest` this is also the expected output: `staging_receipt_refs` as `[]` and
    // the two selections as null are left out when written. A null `staging_receipt_refs` is
    // refused, though, since only absence stands for the empty list.
    auto prepare_audit = [&](const std::string& rest) {
        return R"({"type":"GENERAL_USER_PREPARE_AUDIT","payload":{"invocation":)" + I +
               R"(,"raw_intent":"x","requested_capabilities":[])" + rest + "}}";
    };
    // Both arguments are raw JSON. Unlike the audit request above, this record writes a null
    // `user_pack_selection` back as null, so `plan(selection, "null")` is its own expected output.
    auto plan = [&](const std::string& selection, const std::string& packs) {
        return R"({"type":"BUILDER_PREPARE","payload":{"invocation":)" + I +
               R"(,"raw_intent":"","staging_receipt_refs":[],"public_runtime_selection":)" + selection +
               R"(,"user_pack_selection":)" + packs + "}}";
    };
    const std::string selection =
        R"({"mode":"PIN","requested_runtime_ref":null,"requesting_actor":"a","work_revision":0,"required_capabilities":[]})";
    const std::string packs =
        R"({"mode":"AUTO","requested_pack":{"canonical_id":"c","revision":"3"},"allow_fallback":false,"workspace_scope":"w","repository_scope":null})";
    // Adds an unknown member at both levels, `x` inside `requested_pack` and `z` beside it, and
    // leaves out `repository_scope`. It must come back as `packs`: the unknown ones gone, the
    // absent one written as null.
    const std::string packs_extra =
        R"({"mode":"AUTO","requested_pack":{"canonical_id":"c","revision":"3","x":1},"allow_fallback":false,"workspace_scope":"w","z":null})";
    std::string invocation_without_delegate = I;
    // The 16 characters are exactly `"delegate":null,` with its comma, so what remains is still
    // valid JSON. If INVOCATION no longer held that text, `find` would return npos and `replace`
    // would throw, which fails the test instead of sending the unchanged invocation. The member
    // may be null but not absent, as the `missing field` row shows.
    invocation_without_delegate.replace(invocation_without_delegate.find(R"("delegate":null,)"), 16, "");
    // The runtime selection refuses the unknown `x`, while the pack selection dropped it. An audit
    // request given as an array may stop after its three required values. `bytes` is an array of
    // numbers that each fit a byte, so 256 is an invalid value and a string an invalid type. A
    // null counts as a value already given: `report_revision` as null and then 3 is a duplicate.
    check({
        {action(R"({"GRANT":null})"), granted},
        {action(R"("grant")"), "ERROR unknown variant `grant`, expected `GRANT` or `REJECT`"},
        {action(R"({"GRANT":{}})"), "ERROR invalid type"},
        {action_first(R"({"GRANT":{}})"), granted},
        {action_first(R"("grant")"), "ERROR unknown variant `grant`, expected `GRANT` or `REJECT`"},
        {prepare_audit(""), prepare_audit("")},
        {prepare_audit(R"(,"staging_receipt_refs":[],"runtime_selection":null,"user_pack_selection":null)"),
         prepare_audit("")},
        {prepare_audit(R"(,"staging_receipt_refs":null)"), "ERROR invalid type"},
        {R"({"type":"GENERAL_USER_PREPARE_AUDIT","payload":[)" + I + R"(,"x",[]]})", prepare_audit("")},
        {R"({"type":"GENERAL_USER_EXECUTE_AUDIT","payload":)" + invocation_without_delegate + "}",
         "ERROR missing field `delegate`"},
        {plan(selection, "null"), plan(selection, "null")},
        {plan(selection, packs_extra), plan(selection, packs)},
        {plan(R"({"mode":"PIN","requesting_actor":"a","work_revision":0,"required_capabilities":[],"x":1})", "null"),
         "ERROR unknown field `x`"},
        {R"({"type":"BUILDER_PREPARE","payload":{"invocation":)" + I +
             R"(,"raw_intent":"","staging_receipt_refs":[],"public_runtime_selection":)" + selection +
             R"(,"runtime_selection":null}})",
         "ERROR unknown field `runtime_selection`"},
        {R"({"type":"BUILDER_STAGE_INPUTS","payload":{"invocation":)" + I +
             R"(,"inputs":[{"input_id":"i","bundle_id":"b","display_name":"d","media_type":"m","bytes":[256]}]}})",
         "ERROR invalid value"},
        {R"({"type":"BUILDER_STAGE_INPUTS","payload":{"invocation":)" + I +
             R"(,"inputs":[{"input_id":"i","bundle_id":"b","display_name":"d","media_type":"m","bytes":"AAE="}]}})",
         "ERROR invalid type"},
        {R"({"type":"GENERAL_USER_QUERY_AUDIT","payload":{"invocation":)" + I + "}}",
         R"({"type":"GENERAL_USER_QUERY_AUDIT","payload":{"invocation":)" + I +
             R"(,"work_id":null,"report_revision":null}})"},
        {R"({"type":"GENERAL_USER_QUERY_AUDIT","payload":{"invocation":)" + I +
             R"(,"report_revision":null,"report_revision":3}})",
         "ERROR duplicate field `report_revision`"},
        {R"({"type":"BUILDER_SUBMIT","payload":{"invocation":)" + I + R"(,"work_id":"w"}})",
         "ERROR unknown field `work_id`, expected `invocation`"},
    });
}

// These inputs are made by editing the payloads of `every_operation`, so they depend on the exact
// spelling there, including commas and the order of neighbouring members.
TEST(OperationCodec, BuilderAndAdminPayloadEdges) {
    const auto ops = every_operation();
    auto payload_of = [&](const std::string& tag) {
        for (const auto& [t, p] : ops)
            if (t == tag) return p;
        // An unknown tag gives an empty text. Where the result goes through `replace`, that shows
        // up as a failure, because the text to be replaced isn't found. The explicit type is
        // needed as both returns of the lambda must deduce the same one.
        return std::string();
    };
    // Changes the first occurrence only, on a copy. The expectation matters: without it, a payload
    // whose spelling had changed would pass through unedited, and the row would fail for a reason
    // hard to see.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    const std::string& I = INVOCATION;
    const std::string prepare = payload_of("BUILDER_PREPARE");
    const std::string admin = payload_of("EVALUATE_TRESMILL_ADMIN");
    const std::string observation_start = R"("setup_observation":{)";
    const auto obs_at = admin.find(observation_start);
    // One past the first `}` after the observation starts, which is its end only as long as the
    // observation holds no object of its own.
    const auto obs_end = admin.find('}', obs_at) + 1;
    // Starting the cut at `obs_at - 1` also removes the comma before the member, so the member
    // must not be the first in the payload. For example, `"a":1,"setup_observation":{"k":2},"b":3`
    // becomes `"a":1,"b":3`. The null variant below keeps that comma because the member stays.
    const std::string admin_without_observation = admin.substr(0, obs_at - 1) + admin.substr(obs_end);
    const std::string admin_null_observation = admin.substr(0, obs_at) + R"("setup_observation":null)" + admin.substr(obs_end);
    const std::string runtime_ref = R"({"x":1})";
    // In the object form `user_pack_selection` may be left out and is written as null, but the
    // array form must hold all five values, so four are refused. Giving the member twice is
    // refused even when both values are null. An absent `setup_observation` likewise comes back as
    // null. The last row reaches one level deeper: the object given as `requested_runtime_ref`
    // refuses unknown members too.
    check({
        {operation_text("BUILDER_PREPARE", R"([)" + I + R"(,"",[],{"mode":"AUTO","requested_runtime_ref":null,)"
                                                         R"("requesting_actor":"a","work_revision":1,"required_capabilities":[]}])"),
         "ERROR invalid length 4, expected struct BuilderPlanRequest with 5 elements"},
        {operation_text("BUILDER_PREPARE", replace(prepare, R"(,"user_pack_selection":null)", "")),
         operation_text("BUILDER_PREPARE", prepare)},
        {operation_text("BUILDER_PREPARE", replace(prepare, R"("user_pack_selection":null)",
                                                   R"("user_pack_selection":null,"user_pack_selection":null)")),
         "ERROR duplicate field `user_pack_selection`"},
        {operation_text("BUILDER_APPROVAL_CHALLENGE_BEGIN",
                        replace(payload_of("BUILDER_APPROVAL_CHALLENGE_BEGIN"), R"("plan_digest":"d")",
                                R"("plan_digest":"d","challenge":"c")")),
         "ERROR unknown field `challenge`"},
        {operation_text("BUILDER_APPROVAL_COMPLETE",
                        replace(payload_of("BUILDER_APPROVAL_COMPLETE"), R"(,"browser_response":)" + testing::ASSERTION, "")),
         "ERROR missing field `browser_response`"},
        {operation_text("BUILDER_APPROVAL_ACTION",
                        replace(payload_of("BUILDER_APPROVAL_ACTION"), R"(,"ui_action_id":"u")", "")),
         "ERROR missing field `ui_action_id`"},
        {operation_text("BUILDER_APPROVAL_ACTION",
                        replace(payload_of("BUILDER_APPROVAL_ACTION"), R"("explicit_action":false)", R"("explicit_action":"true")")),
         "ERROR invalid type"},
        {operation_text("EVALUATE_TRESMILL_ADMIN", admin_without_observation),
         operation_text("EVALUATE_TRESMILL_ADMIN", admin_null_observation)},
        {operation_text("EVALUATE_TRESMILL_ADMIN", replace(admin, "\"REQUEST_PUBLICATION\"", "\"request_publication\"")),
         "ERROR unknown variant `request_publication`"},
        {operation_text("EVALUATE_TRESMILL_ADMIN", replace(admin, R"("payload_present":true)", R"("payload_present":true,"x":1)")),
         "ERROR unknown field `x`"},
        {operation_text("BUILDER_PREPARE", replace(prepare, R"("requested_runtime_ref":null)",
                                                   R"("requested_runtime_ref":)" + runtime_ref)),
         "ERROR unknown field `x`"},
    });
}

// Member order and surrounding whitespace are free and an array of all four values is accepted,
// but unknown, misspelled and repeated members are refused. `issued_at` has to be a plain
// non-negative integer: -1, 1.5, 1e3 and "1" all fail. Nothing but whitespace may follow the
// value, so neither a second envelope nor a stray comma passes.
TEST(EnvelopeCodec, ReadsStrictlyAndWritesInDeclarationOrder) {
    const std::string health = R"({"type":"HEALTH"})";
    const std::string canonical = envelope_text("", health);
    struct EnvelopeCase {
        std::string input;
        bool accepted;
    };
    const std::vector<EnvelopeCase> cases = {
        {canonical, true},
        {R"( {"operation":{"type":"HEALTH"},"issued_at":1700000000,"request_id":"","protocol_version":"VANDR_CUSTOMER_ACCESS_V1"} )"
         "\n",
         true},
        {R"(["VANDR_CUSTOMER_ACCESS_V1","",1700000000,{"type":"HEALTH"}])", true},
        {R"(["VANDR_CUSTOMER_ACCESS_V1","",1700000000])", false},
        {R"({"protocol_version":"x","request_id":"","issued_at":1700000000,"operation":{"type":"HEALTH"},"schema_version":"s"})",
         false},
        {R"({"Protocol_version":"x","request_id":"","issued_at":0,"operation":{"type":"HEALTH"}})", false},
        {R"({"protocol_version":"x","request_id":"","issued_at":-1,"operation":{"type":"HEALTH"}})", false},
        {R"({"protocol_version":"x","request_id":"","issued_at":1.5,"operation":{"type":"HEALTH"}})", false},
        {R"({"protocol_version":"x","request_id":"","issued_at":1e3,"operation":{"type":"HEALTH"}})", false},
        {R"({"protocol_version":"x","request_id":"","issued_at":"1","operation":{"type":"HEALTH"}})", false},
        {R"({"protocol_version":"x","request_id":null,"issued_at":0,"operation":{"type":"HEALTH"}})", false},
        {R"({"protocol_version":"x","request_id":"a","request_id":5,"issued_at":0,"operation":{"type":"HEALTH"}})", false},
        {canonical + canonical, false},
        {canonical + ",", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto read = json::from_text<CustomerAccessEnvelope>(c.input);
        // Only acceptance is compared here; the wording of an envelope's errors is left open by
        // this table.
        EXPECT_EQ(bool(read), c.accepted) << c.input;
    }
    // Row 1 is the one with its members in reverse order and blanks around it, so it shows that
    // writing restores the declared order. The row is picked by index: one inserted before it
    // would change what is tested.
    auto read = json::from_text<CustomerAccessEnvelope>(cases[1].input);
    ASSERT_TRUE(read);
    EXPECT_EQ(json::to_compact(*read).value(), canonical);
    // Strings come back with the standard escapes, every other character as UTF-8.
    auto escaped = json::from_text<CustomerAccessEnvelope>(
        envelope_text(R"(a\"\\\u0001\t\u00e9)", health));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(json::to_compact(*escaped).value(), envelope_text("a\\\"\\\\\\u0001\\t\xc3\xa9", health));
}

TEST(EnvelopeCodec, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // Balanced on purpose: the text is well formed, so depth is the only thing wrong with it as
    // JSON. A parser that used one stack frame per bracket would need 100,000 of them.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // Held before its tag: parsed whole, so bounded in depth.
    auto held = json::from_text<CustomerAccessEnvelope>(
        envelope_text("r", R"({"payload":)" + deep + R"(,"type":"HEALTH"})"));
    ASSERT_FALSE(held);
    // The message is checked as well, because HEALTH refuses a payload that isn't null anyway; a
    // refusal alone wouldn't show that the depth limit was the cause.
    EXPECT_NE(held.error().message.find("recursion limit exceeded"), std::string::npos);
    // Inside a payload record read straight from the text.
    auto inside = json::from_text<CustomerAccessEnvelope>(envelope_text(
        "r", R"({"type":"BUILDER_REGISTRATION_BEGIN","payload":{"target_binding_id":"b","x":)" + deep + "}}"));
    (void)inside;  // skipped members are walked without recursion: either answer, but no crash
    // The envelope and the operation are objects around the payload, so 127 arrays make 129 open
    // levels at the deepest point.
    std::string nested = std::string(127, '[') + std::string(127, ']');
    EXPECT_FALSE(json::from_text<CustomerAccessEnvelope>(
        envelope_text("r", R"({"payload":)" + nested + R"(,"type":"HEALTH"})")));
}

CustomerAccessEnvelope envelope_with_id(const std::string& id) {
    // `id` is pasted into JSON text, so it must already be escaped. The operation is irrelevant to
    // the callers, which vary only the request id that `bind_response` compares.
    return json::from_text<CustomerAccessEnvelope>(envelope_text(id, R"({"type":"HEALTH"})")).value();
}

// Follows a response through the three steps a client needs: reading the text, binding it to the
// envelope that was sent, and printing it. Reading alone doesn't tell that the response answers
// the request; that is decided by `bind_response`.
TEST(ResponseCodec, DecodesBindsAndPrints) {
    const std::string response =
        R"({"protocol_version":"VANDR_CUSTOMER_ACCESS_V1","request_id":"req-1","status":"READY","reason_code":"OK",)"
        R"("result":{"b":1,"a":[1.5,-2,null]},"transport_is_authority":false,"authority_added":true})";
    // The tag `result` comes last, so the response is held before its kind is known. The unknown
    // `extra` is dropped at this outer level, whereas an unknown member inside `response` is
    // refused, as the `detail` row below shows.
    auto wire = json::from_text<CustomerAccessWireResponse>(R"({"extra":1,"response":)" + response +
                                                             R"(,"result":"SUCCESS"})");
    ASSERT_TRUE(wire) << wire.error().message;
    EXPECT_TRUE(bind_response(*wire, envelope_with_id("req-1")));
    EXPECT_EQ(bind_response(*wire, envelope_with_id("req-2")).error(), client_errors::RESPONSE_BINDING);
    // Printing doesn't follow the input: the outer `result` comes first, the members of the inner
    // `result` are sorted (`b`, `a` was read, `a`, `b` is printed), and `replayed`, absent from
    // the input, appears as false.
    EXPECT_EQ(print_response(*wire),
              "{\n"
              "  \"result\": \"SUCCESS\",\n"
              "  \"response\": {\n"
              "    \"protocol_version\": \"VANDR_CUSTOMER_ACCESS_V1\",\n"
              "    \"request_id\": \"req-1\",\n"
              "    \"status\": \"READY\",\n"
              "    \"reason_code\": \"OK\",\n"
              "    \"result\": {\n"
              "      \"a\": [\n"
              "        1.5,\n"
              "        -2,\n"
              "        null\n"
              "      ],\n"
              "      \"b\": 1\n"
              "    },\n"
              "    \"transport_is_authority\": false,\n"
              "    \"authority_added\": true,\n"
              "    \"replayed\": false\n"
              "  }\n"
              "}");

    // A refusal has no `response` object; its request id stands beside the tag, and binding
    // compares that one instead.
    auto refusal = json::from_text<CustomerAccessWireResponse>(R"({"result":"ERROR","request_id":"","reason_code":"NO"})");
    ASSERT_TRUE(refusal);
    // An empty id gets no special treatment: it binds to an envelope whose id is empty too, and to
    // no envelope with the id `x`.
    EXPECT_TRUE(bind_response(*refusal, envelope_with_id("")));
    EXPECT_FALSE(bind_response(*refusal, envelope_with_id("x")));
    EXPECT_EQ(print_response(*refusal), "{\n  \"result\": \"ERROR\",\n  \"request_id\": \"\",\n  \"reason_code\": \"NO\"\n}");

    // The label binds only as the fixed text, whatever the envelope said.
    std::string other_label = response;
    // The first `_V1` in the text belongs to `protocol_version`; three characters replace three.
    // The request id still matches, so the label alone decides the outcome.
    other_label.replace(other_label.find("_V1"), 3, "_V2");
    auto relabelled = json::from_text<CustomerAccessWireResponse>(R"({"result":"SUCCESS","response":)" + other_label + "}");
    // Reading must succeed here, since the label isn't checked by the reader but only when the
    // response is bound.
    ASSERT_TRUE(relabelled);
    EXPECT_FALSE(bind_response(*relabelled, envelope_with_id("req-1")));

    for (const std::string& bad : {
             // The explicit `std::string` is needed because a braced list in a range-for must have
             // one element type, and some rows would otherwise be plain literals. Among the
             // refusals: a missing `reason_code` or `authority_added`, a tag or status in lower
             // case, a repeated or absent tag, a null `reason_code`, and text after the value.
             std::string(R"({"result":"ERROR","request_id":"x"})"),
             std::string(R"({"result":"success","response":)") + response + "}",
             std::string(R"({"result":"SUCCESS","result":"SUCCESS","response":)") + response + "}",
             std::string(R"({"response":)") + response + "}",
             std::string(R"({"result":"SUCCESS","response":{"protocol_version":"V","request_id":"r","status":"accepted","reason_code":"","result":null,"transport_is_authority":false,"authority_added":false}})"),
             std::string(R"({"result":"SUCCESS","response":{"protocol_version":"V","request_id":"r","status":"READY","reason_code":"","result":null,"transport_is_authority":false}})"),
             std::string(R"({"result":"SUCCESS","response":{"protocol_version":"V","request_id":"r","status":"READY","reason_code":"","result":null,"transport_is_authority":false,"authority_added":false,"detail":1}})"),
             std::string(R"({"result":"SUCCESS","response":{"protocol_version":"V","request_id":"r","status":"READY","reason_code":null,"result":null,"transport_is_authority":false,"authority_added":false}})"),
             std::string(R"({"result":"ERROR","request_id":"x","reason_code":"y"} {})"),
             std::string(R"("SUCCESS")"),
         }) {
        EXPECT_FALSE(json::from_text<CustomerAccessWireResponse>(bad)) << bad;
    }
    // Inside the tagged part a member given twice is refused as anywhere else,
    // where the tag comes first, last, or in the array form.
    for (const auto& [repeated, member] : std::vector<std::pair<std::string, std::string>>{
             {R"("request_id":"req-2",)", "request_id"}, {R"("status":"ACCEPTED",)", "status"}}) {
        std::string twice = response;
        // Goes in just before the member's own key, and `repeated` brings its trailing comma,
        // giving for instance `"request_id":"req-2","request_id":"req-1"`. The text stays valid
        // JSON, so only the repetition can be refused.
        twice.insert(twice.find("\"" + member + "\""), repeated);
        for (const std::string& frame : {R"({"result":"SUCCESS","response":)" + twice + "}",
                                         R"({"response":)" + twice + R"(,"result":"SUCCESS"})"}) {
            auto read = json::from_text<CustomerAccessWireResponse>(frame);
            ASSERT_FALSE(read) << frame;
            // The full message, without the "ERROR " prefix, because this text is read directly
            // and not through `reread`. It must be the same in both frames.
            EXPECT_EQ(read.error().message, "duplicate field `" + member + "`") << frame;
        }
    }
    // Seven elements: `replayed` left out; null `result` is present.
    auto short_form = json::from_text<CustomerAccessWireResponse>(
        R"(["SUCCESS",["VANDR_CUSTOMER_ACCESS_V1","r","ACCEPTED","",null,true,false]])");
    // The outer frame is an array as well, tag first. The inner values stand in the order in which
    // the members are printed above, so `null` is the `result` and the last two are the flags.
    ASSERT_TRUE(short_form) << short_form.error().message;
}

// A reuse-form operation whose distillation member is `distillation`, with the
// payload written after `type` or before it.
std::string reuse_form(const std::string& distillation, bool payload_first = false) {
    // `distillation` is raw JSON, which lets the callers pass an object or an array in the same
    // place.
    const std::string payload = R"({"invocation":)" + std::string(INVOCATION) +
                                R"(,"work_id":"w","execution_id":"e","receipt_id":"rc","closure_id":"cl",)"
                                R"("source_digest":"sd","distillation":)" +
                                distillation + "}";
    if (payload_first) return R"({"payload":)" + payload + R"(,"type":"BUILDER_REUSE_FORM"})";
    return R"({"type":"BUILDER_REUSE_FORM","payload":)" + payload + "}";
}

// The distillation request skips members it does not declare, but its array
// form still holds exactly three values, and its declared members once each.
TEST(OperationCodec, SkippingRecordsKeepTheirArrayLengthAndDuplicateRules) {
    // Built with `type` first and used as the expected text for both orders, since writing always
    // puts the tag ahead of the payload.
    const std::string plain = reuse_form(R"({"trigger":"EXPLICIT_USER_REQUEST","workspace_scope":"ws","repository_scope":null})");
    // The same table runs twice because the two orders take different routes through the reader,
    // one straight from the text and one from a held payload, and the record's rules must not
    // depend on which was taken.
    for (bool payload_first : {false, true}) {
        // Failures inside `check` look the same in both rounds; the trace adds which order was
        // being read.
        SCOPED_TRACE(payload_first ? "payload before type" : "payload after type");
        auto form = [&](const std::string& d) { return reuse_form(d, payload_first); };
        // An undeclared member may even be repeated, as `note` is, while a declared one may not.
        // `repository_scope` can be absent from the object and is then null, but the array needs
        // its third value. For four values any refusal will do.
        check({
            {form(R"({"note":1,"trigger":"EXPLICIT_USER_REQUEST","note":[2],"workspace_scope":"ws"})"), plain},
            {form(R"(["EXPLICIT_USER_REQUEST","ws",null])"), plain},
            {form(R"(["EXPLICIT_USER_REQUEST","ws"])"),
             "ERROR invalid length 2, expected struct DistillationRequest with 3 elements"},
            {form(R"(["EXPLICIT_USER_REQUEST","ws",null,"extra"])"), "ERROR "},
            {form(R"({"trigger":"EXPLICIT_USER_REQUEST","trigger":"HIGH_REUSE_VALUE","workspace_scope":"ws"})"),
             "ERROR duplicate field `trigger`"},
            {form(R"({"trigger":"EXPLICIT_USER_REQUEST","workspace_scope":"ws","repository_scope":null,"repository_scope":"r"})"),
             "ERROR duplicate field `repository_scope`"},
            {form(R"({"workspace_scope":"ws"})"), "ERROR missing field `trigger`"},
        });
    }
    // A refusing record held before the tag: the repeat is still refused.
    const std::string challenge = R"({"invocation":)" + std::string(INVOCATION) +
                                  R"(,"work_id":"w","work_id":"w","approval_id":"a","plan_digest":"d"})";
    // Both `work_id` values are equal, yet the repetition is an error. The payload-first row is
    // the harder one: the held copy must keep both members, because a map that kept only the last
    // would hide the duplicate before the record's reader saw it.
    check({
        {R"({"payload":)" + challenge + R"(,"type":"BUILDER_APPROVAL_CHALLENGE_BEGIN"})",
         "ERROR duplicate field `work_id`"},
        {R"({"type":"BUILDER_APPROVAL_CHALLENGE_BEGIN","payload":)" + challenge + "}",
         "ERROR duplicate field `work_id`"},
    });
}

}  // namespace
}  // namespace customer_access
