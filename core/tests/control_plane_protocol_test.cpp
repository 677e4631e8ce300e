/*
 * Pins the JSON that the response reader, the response writer and the local request records
 * accept, refuse and write, down to the error texts. Response cases go in as text, so a refusal
 * carries a line and column; request records are read from parsed values, and only the message is
 * compared. The two sides treat undeclared members differently: the response reader skips them,
 * while the execute request refuses them. The tests share no state and need no running service.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/ipc/protocol.hpp"
#include "headless/service/invocation/requests.hpp"

using headless::ipc::ControlPlaneResponse;
using headless::ipc::ProtocolError;
using headless::service::invocation::HeadlessInvocation;
using headless::service::invocation::LocalPlanRequest;
using headless::service::invocation::LocalWorkExecuteRequest;

namespace {

// Folds both outcomes into one string, so a table can compare them directly: a text accepted by
// mistake shows up as "<ok>" against the expected refusal.
std::string read_error(std::string_view text) {
    auto r = headless::ipc::read_control_plane_response(text);
    return r ? std::string("<ok>") : r.error().to_string();
}

// A response line whose members after `status` are given.
std::string line(std::string_view rest) {
    // The fixed part is 82 characters long, so with an empty `rest` the closing brace is column
    // 83, the position the "payload missing" case expects. Changing any of these values shifts the
    // columns expected in the cases built on it. A non-empty `rest` has to bring its own leading
    // comma.
    return R"({"schema_version":"vandr.control-plane-response.v1","request_id":"r","status":"OK")" + std::string(rest) +
           "}\n";
}

}  // namespace

TEST(ControlPlaneResponseReader, RefusalTexts) {
    struct Case {
        const char* name;
        std::string text;
        // The whole message with its position; a change of wording alone fails the case.
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"only the line feed", "\n", "EOF while parsing a value at line 2 column 0"},
        {"not a record", "\"OK\"\n", "invalid type: string \"OK\", expected struct ControlPlaneResponse at line 1 column 4"},
        {"payload missing", line(""), "missing field `payload` at line 1 column 83"},
        {"status and payload missing", R"({"schema_version":"s","request_id":"r"})", "missing field `status` at line 1 column 39"},
        {"schema missing", R"({"request_id":"r","status":"OK","payload":1})",
         "missing field `schema_version` at line 1 column 44"},
        {"null error twice", line(R"(,"payload":null,"error":null,"error":null)"),
         "duplicate field `error` at line 1 column 118"},
        {"status twice", R"({"status":"OK","status":"OK"})", "duplicate field `status` at line 1 column 23"},
        {"status a number", R"({"schema_version":"s","request_id":"r","status":200,"payload":null})",
         "invalid type: integer `200`, expected a string at line 1 column 51"},
        {"error without retryable", line(R"(,"payload":null,"error":{"code":"C","message":"m"})"),
         "missing field `retryable` at line 1 column 132"},
        {"retryable as text", line(R"(,"payload":null,"error":{"code":"C","message":"m","retryable":"false"})"),
         "invalid type: string \"false\", expected a boolean at line 1 column 151"},
        {"error a string", line(R"(,"payload":null,"error":"bad"})"),
         "invalid type: string \"bad\", expected struct ProtocolError at line 1 column 111"},
        {"error misspelt null", line(R"(,"payload":null,"error":nul)"), "expected ident at line 1 column 110"},
        {"short error array", line(R"(,"payload":null,"error":["C","m"])"),
         "invalid length 2, expected struct ProtocolError with 3 elements at line 1 column 115"},
        {"short envelope array", R"(["s","r","OK",{}])",
         "invalid length 4, expected struct ControlPlaneResponse with 5 elements at line 1 column 17"},
        {"six-element envelope array", R"(["s","r","OK",{},null,1])", "trailing characters at line 1 column 23"},
        {"two objects on one line", line(R"(,"payload":null)") + "{}", "trailing characters at line 2 column 1"},
        {"two objects on one line, no break", R"({"schema_version":"s","request_id":"r","status":"OK","payload":1}{})",
         "trailing characters at line 1 column 66"},
    };
    for (const auto& c : cases) {
        // Names the failing row, since the rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_error(c.text), c.expected);
    }
}

TEST(ControlPlaneResponseReader, AcceptedForms) {
    // Leaving `error` out of an object is the same as having none, and the line feed that ends the
    // text is not trailing data.
    auto minimal = headless::ipc::read_control_plane_response(line(R"(,"payload":null)"));
    ASSERT_TRUE(minimal) << minimal.error().to_string();
    EXPECT_TRUE(minimal->payload.is_null());
    EXPECT_FALSE(minimal->error.has_value());

    // The array form is positional and needs its five elements: null has to stand in for an absent
    // error, as the four-element case above is refused. The reader does not compare the schema
    // name with a known one, so "s" passes.
    auto array = headless::ipc::read_control_plane_response(R"(["s","r","OK",{},null])");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(array->payload, json::Value(json::Object{}));
    EXPECT_FALSE(array->error.has_value());

    // Undeclared keys are skipped at both levels, whatever they hold; "Status" is one of them.
    std::string deep(1000, '[');
    deep += std::string(1000, ']');
    // The 1000 nested arrays pass here because they sit under an undeclared key; the same text as
    // a payload is refused below. Empty strings count as present values for `request_id` and
    // `status`.
    auto extra = headless::ipc::read_control_plane_response(
        R"({"trace":)" + deep + R"(,"Status":1,"schema_version":"s","request_id":"","status":"","payload":[1,"x"],)"
        R"("error":{"trace":{"a":[{}]},"code":"C","message":"","retryable":true}})");
    ASSERT_TRUE(extra) << extra.error().to_string();
    EXPECT_EQ(extra->status, "");
    ASSERT_TRUE(extra->error);
    EXPECT_EQ(extra->error->code, "C");
    EXPECT_TRUE(extra->error->retryable);

    // The array form also works for the nested error, with code, message and retryable in that
    // order.
    auto error_array = headless::ipc::read_control_plane_response(R"(["s","r","E",1,["C","m",false]])");
    ASSERT_TRUE(error_array);
    EXPECT_EQ(error_array->error->message, "m");

    // A payload nested past the depth limit is refused: it is held whole.
    std::string too_deep = line(R"(,"payload":)" + deep);
    EXPECT_TRUE(read_error(too_deep).starts_with("recursion limit exceeded")) << read_error(too_deep);
}

TEST(ControlPlaneResponseReader, OptionalProtocolErrorAndWriter) {
    // Two layers: the outer result says whether the text could be read, the inner optional whether
    // it held an error. Null, even with spaces around it, is a successful read of no error.
    auto none = headless::ipc::read_protocol_error("  null ");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto some = headless::ipc::read_protocol_error(R"(["C","m",true])");
    ASSERT_TRUE(some && some->has_value());
    EXPECT_EQ((*some)->code, "C");
    auto bad = headless::ipc::read_protocol_error("7");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "invalid type: integer `7`, expected struct ProtocolError at line 1 column 1");

    ControlPlaneResponse r{"vandr.control-plane-response.v1", "r-1", "OK", json::Value(json::Array{1, "a"}), {}};
    // An absent error is written as an explicit null, and the writer adds no line feed of its own.
    EXPECT_EQ(*headless::ipc::write_control_plane_response(r),
              R"({"schema_version":"vandr.control-plane-response.v1","request_id":"r-1","status":"OK",)"
              R"("payload":[1,"a"],"error":null})");
    r.error = ProtocolError{"C", "m", false};
    EXPECT_TRUE(headless::ipc::write_control_plane_response(r)->ends_with(
        R"("error":{"code":"C","message":"m","retryable":false}})"));
}

TEST(LocalRequestRecords, WrittenForms) {
    HeadlessInvocation inv;
    inv.schema_version = "vandr.headless-invocation.v1";
    LocalPlanRequest plan{inv, "intent", {}, {}, std::nullopt, std::nullopt};
    auto compact = json::to_compact(plan).value();
    // Three members; the empty capability list is still written.
    EXPECT_TRUE(compact.starts_with(R"({"invocation":{"schema_version":)")) << compact;
    // Unset members differ by record: the invocation writes its `plan_ref` as null, while the plan
    // request leaves its own empty receipt list and unset optionals out.
    EXPECT_TRUE(compact.ends_with(R"("plan_ref":null},"raw_intent":"intent","requested_capabilities":[]})")) << compact;
    auto value = json::to_value(plan).value();
    EXPECT_EQ(value.as_object().size(), 3u);

    plan.staging_receipt_refs = {"receipt-1"};
    plan.requested_capabilities = {headless::domain::RequestedCapability::ReadSource};
    auto with_refs = json::to_compact(plan).value();
    EXPECT_TRUE(with_refs.ends_with(R"("requested_capabilities":["READ_SOURCE"],"staging_receipt_refs":["receipt-1"]})"))
        << with_refs;

    // The null `runtime_selection` is not what gets refused; the missing `raw_intent` is.
    auto read = json::from_value<LocalPlanRequest>(json::parse(
        R"({"invocation":)" + json::to_compact(inv).value() + R"(,"requested_capabilities":[],"runtime_selection":null})")
        .value());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "missing field `raw_intent`");
}

TEST(LocalRequestRecords, ExecuteRequestReading) {
    HeadlessInvocation inv;
    // A valid record that the cases each alter in one place, so a refusal can only come from that
    // change.
    auto base = json::to_value(LocalWorkExecuteRequest{inv, "w", "e", "d", 65000}).value();
    struct Case {
        const char* name;
        std::function<void(json::Object&)> change;
        std::string expected;
    };
    // Member names are case sensitive: `Plan_Digest` beside the valid `plan_digest` is an unknown
    // field, not a duplicate. A wait of -1 is refused rather than wrapped to a huge unsigned
    // number.
    const std::vector<Case> cases = {
        {"as written", [](json::Object&) {}, "<ok>"},
        {"extra member", [](json::Object& o) { o.insert_or_assign("Plan_Digest", "d"); },
         "unknown field `Plan_Digest`, expected one of `invocation`, `work_id`, `execution_id`, `plan_digest`, "
         "`response_wait_ms`"},
        {"negative wait", [](json::Object& o) { o.insert_or_assign("response_wait_ms", -1); },
         "invalid value: integer `-1`, expected u64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case, because the change edits it in place and the read then consumes
        // it.
        json::Value v = base;
        c.change(v.as_object());
        auto r = json::from_value<LocalWorkExecuteRequest>(std::move(v));
        EXPECT_EQ(r ? std::string("<ok>") : r.error().message, c.expected);
    }
    // Only the invocation and work id are given, two of the five positions, so the length is what
    // is reported.
    auto short_array =
        json::from_value<LocalWorkExecuteRequest>(json::Value(json::Array{json::to_value(inv).value(), "w"}));
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message, "invalid length 2, expected struct LocalWorkExecuteRequest with 5 elements");
}
