// The work projection: every work state through every reader and writer, and
// the presence, null and ordering rules of its object form.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "domain_fixtures.hpp"
#include "record_test_support.hpp"

namespace {

using headless::domain::WorkProjection;
using test_support::compact;
using test_support::value_error;

// Exact spellings in a fixed order, since unknown_state_message joins them in this order and the
// tests compare the whole message. The size 35 is checked in one direction: a 36th name does not
// compile, while a dropped name leaves an empty view at the end, which the round-trip test would
// then try as a state.
constexpr std::array<std::string_view, 35> kWorkStates = {
    "INTENT_RECEIVED",       "INTENT_INCOMPLETE",     "ADMISSION_PENDING",
    "ADMISSION_ALLOWED",     "ADMISSION_DENIED",      "APPROVAL_REQUIRED",
    "APPROVAL_PENDING",      "RUNTIME_BINDING_PENDING", "EXECUTION_RESERVED",
    "EXECUTION_STARTING",    "EXECUTION_RUNNING",     "EXECUTION_EXITED",
    "EXECUTION_INTERRUPTED", "RECONCILIATION_PENDING", "VALIDATION_PENDING",
    "VALIDATION_RUNNING",    "VALIDATION_PASSED",     "VALIDATION_FAILED",
    "VALIDATION_BLOCKED",    "EVIDENCE_PENDING",      "EVIDENCE_BOUND",
    "ASSET_REGISTRATION_PENDING", "REVIEW_PENDING",   "REVIEW_ACCEPTED",
    "REVIEW_REJECTED",       "RECEIPT_PENDING",       "RECEIPT_ISSUED",
    "AWAITING_HUMAN_ACCEPTANCE", "CLOSURE_PENDING",   "CLOSED",
    "REJECTED",              "DEFERRED",              "ESCALATED",
    "ROLLED_BACK",           "UNKNOWN",
};

// Rebuilds the reader's full refusal text, so a state added, renamed or moved on one side only
// makes the comparison fail. For "closed" it gives "unknown variant `closed`, expected one of
// `INTENT_RECEIVED`, `INTENT_INCOMPLETE`, ..." and ends with `UNKNOWN`.
std::string unknown_state_message(std::string_view name) {
    std::string m = "unknown variant `" + std::string(name) + "`, expected one of ";
    for (std::size_t i = 0; i < kWorkStates.size(); ++i) {
        if (i > 0) m += ", ";
        m += "`" + std::string(kWorkStates[i]) + "`";
    }
    return m;
}

// The smallest text the reader accepts; the cases below start from it and change one or two
// members, so a refusal can be pinned on the change.
const char* const kMinimal =
    R"({"work_id":"w","intent_id":"i","runtime_id":"r","state":"INTENT_RECEIVED","created_at":"t","updated_at":"u"})";

// Changes one member of an object text and returns the new text, so calls can be nested to change
// several. The value is itself JSON text, so a string needs its own quotes: `null` sets null,
// while `"pin"` with its quotes sets a string.
std::string edited(std::string_view base, std::string_view key, std::string_view value) {
    json::Value v = test_support::parse_or_die(base);
    // An empty value removes the key. An empty JSON string is therefore passed as two quote
    // characters, which is not empty here and is stored as a member.
    if (value.empty()) v.as_object().erase(key);
    else v.as_object().insert_or_assign(std::string(key), test_support::parse_or_die(value));
    return v.to_compact();
}

// A realistic work in each of the 35 states reads from a value, from text and
// from its array form, and writes the state back under the same name.
TEST(WorkProjectionStates, EveryStateReadsAndWritesBack) {
    const json::Value full = json::to_value(fixtures::work()).value();
    for (std::string_view name : kWorkStates) {
        // The assertions below leave the test at the first failure, so this trace is what tells
        // which state broke.
        SCOPED_TRACE(std::string(name));
        // Each round starts from a fresh copy of the full work and replaces only the state, so a
        // difference found below comes from that state or from the codec.
        json::Value v = full;
        v.as_object().insert_or_assign("state", json::Value(std::string(name)));
        const std::string text = v.to_compact();

        auto from_value = json::from_value<WorkProjection>(v);
        ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
        EXPECT_EQ(json::enum_name(from_value->state), name);
        // Compares the whole object and not just the state, so a member lost or altered on the way
        // through the struct is caught too.
        EXPECT_EQ(json::to_value(*from_value).value(), v);

        auto from_text = json::from_text<WorkProjection>(text);
        ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
        // The text and array readers are held to the result of the value reader, which was itself
        // checked against the input above.
        EXPECT_EQ(compact(*from_text), compact(*from_value));

        auto from_array = json::from_value<WorkProjection>(test_support::array_form<WorkProjection>(v));
        ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
        EXPECT_EQ(compact(*from_array), compact(*from_value));

        // The state is also accepted as an object with the name as its one key.
        auto as_map = json::from_value<WorkProjection>(
            test_support::parse_or_die(edited(text, "state", "{\"" + std::string(name) + "\":null}")));
        ASSERT_TRUE(as_map.has_value()) << as_map.error().to_string();
        EXPECT_EQ(as_map->state, from_value->state);
    }
}

// Matching is exact: the lower-case "closed" is refused like an invented name, and the empty
// string counts as an unknown name, not as a missing state. The object form needs exactly one key,
// so none and two give the same message.
TEST(WorkProjectionStates, NamesOutsideTheListAreRefused) {
    struct Case { std::string state; std::string expected; };
    const Case cases[] = {
        {R"("FINISHED")", unknown_state_message("FINISHED")},
        {R"("closed")", unknown_state_message("closed")},
        {R"("")", unknown_state_message("")},
        {R"(null)", "invalid type: unit value, expected string or map"},
        {R"(3)", "invalid type: integer `3`, expected string or map"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"CLOSED":null,"REJECTED":null})", "invalid value: map, expected map with a single key"},
    };
    // The full message is compared, so a refusal for another reason does not pass.
    for (const auto& c : cases) EXPECT_EQ(value_error<WorkProjection>(edited(kMinimal, "state", c.state)), c.expected) << c.state;
}

TEST(WorkProjectionCodec, PresenceDefaultsAndOrder) {
    // Only the six required members: eleven optionals none, three defaults, all twenty keys written.
    auto minimal = json::from_text<WorkProjection>(kMinimal);
    ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
    // The text is compared byte by byte, which fixes the order of the written keys as well as
    // their values: customer_binding_id comes right after runtime_id although the input never
    // named it.
    EXPECT_EQ(compact(*minimal),
              R"({"work_id":"w","intent_id":"i","runtime_id":"r","customer_binding_id":null,"runtime_pin":null,)"
              R"("state":"INTENT_RECEIVED","product_asset_requirement":"NOT_REQUIRED","current_execution_id":null,)"
              R"("pending_approval_id":null,"receipt_id":null,"closure_id":null,"runtime_binding_decision":null,)"
              R"("semantic_intent":null,"execution_intelligence":null,"input_materials":[],)"
              R"("input_binding_state":"NO_INPUTS","user_pack_selection":null,"reuse_decision":null,)"
              R"("created_at":"t","updated_at":"u"})");
    // The eleven optionals given as null read exactly like their absence.
    json::Value nulls = test_support::parse_or_die(kMinimal);
    for (const char* key : {"customer_binding_id", "runtime_pin", "current_execution_id", "pending_approval_id",
                            "receipt_id", "closure_id", "runtime_binding_decision", "semantic_intent",
                            "execution_intelligence", "user_pack_selection", "reuse_decision"}) {
        nulls.as_object().insert_or_assign(key, json::Value());
    }
    EXPECT_EQ(compact(json::from_value<WorkProjection>(nulls).value()), compact(*minimal));

    // Both numbers are wrong for string members, and they differ so that the message shows which
    // member was read first. The text lists closure_id before runtime_id whatever the order of
    // these inserts, so the refusal names `2` and not `1`.
    json::Value two_bad = test_support::parse_or_die(kMinimal);
    two_bad.as_object().insert_or_assign("runtime_id", json::Value(1));
    two_bad.as_object().insert_or_assign("closure_id", json::Value(2));
    // Has two faults at once: work_id is absent and updated_at is a number. The expected message
    // is about the `7`, because members that are present are read before absent ones are looked
    // for.
    json::Value late_number = test_support::parse_or_die(edited(kMinimal, "work_id", ""));
    late_number.as_object().insert_or_assign("updated_at", json::Value(7));

    // The expected text is what value_error returns: the message of a refusal, or "<ok>" when the
    // input is accepted.
    struct Case { const char* name; std::string input; std::string expected; };
    // Absent members are reported one at a time in the struct's order: the empty object names
    // work_id, although created_at would come first by alphabet. The three members with defaults
    // may be left out but not given as null, unlike the eleven optionals. An empty string
    // satisfies a required string member, and a member of unknown name is skipped whatever it
    // holds.
    const Case cases[] = {
        {"empty object", "{}", "missing field `work_id`"},
        {"no state, no updated_at", edited(edited(kMinimal, "state", ""), "updated_at", ""), "missing field `state`"},
        {"requirement null", edited(kMinimal, "product_asset_requirement", "null"),
         "invalid type: unit value, expected string or map"},
        {"materials null", edited(kMinimal, "input_materials", "null"), "invalid type: null, expected a sequence"},
        {"binding state null", edited(kMinimal, "input_binding_state", "null"),
         "invalid type: unit value, expected string or map"},
        {"work id null", edited(kMinimal, "work_id", "null"), "invalid type: null, expected a string"},
        {"created_at null", edited(kMinimal, "created_at", "null"), "invalid type: null, expected a string"},
        {"receipt id number", edited(kMinimal, "receipt_id", "5"), "invalid type: integer `5`, expected a string"},
        {"materials element refused", edited(kMinimal, "input_materials", "[null]"),
         "invalid type: null, expected struct CanonicalInputMaterial"},
        {"runtime pin string", edited(kMinimal, "runtime_pin", R"("pin")"),
         "invalid type: string \"pin\", expected struct AgentRuntimePin"},
        {"closure_id sorts before runtime_id", two_bad.to_compact(), "invalid type: integer `2`, expected a string"},
        {"member errors before absent keys", late_number.to_compact(), "invalid type: integer `7`, expected a string"},
        {"unknown member skipped", edited(kMinimal, "note", R"([{"x":null}])"), "<ok>"},
        {"empty strings", edited(edited(kMinimal, "work_id", R"("")"), "created_at", R"("")"), "<ok>"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<WorkProjection>(c.input), c.expected) << c.name;
}

}  // namespace
