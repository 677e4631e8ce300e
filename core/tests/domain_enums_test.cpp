// Enumerations: names, order and count, every value through every form, and
// the reading errors that callers report.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/domain/pack_enums.hpp"
#include "headless/domain/work_enums.hpp"
#include "headless/registry/records.hpp"
#include "headless/runtime_pin/agent_runtime_pin.hpp"
#include "headless/runtime_selection/enums.hpp"
#include "record_test_support.hpp"
#include "tresmill/asset_state.hpp"
#include "ziz/plan/records.hpp"

namespace {

using namespace headless::domain;
using test_support::parse_or_die;

// One row of the table of enumerations: what is expected as plain data, and the type hidden behind
// two callables, so that unrelated enumerations fit into one vector.
struct EnumCase {
    std::string_view name;
    std::size_t count;
    // With the count, the first and last name pin both ends of the list. A name added at either
    // end shows up even if another one is dropped; the spelling of the names in between is not
    // compared through the table.
    std::string_view first;
    std::string_view last;
    std::function<const json::EnumDesc&()> desc;
    std::function<void()> round_trip_all;
};

// Takes each enumerator of E through every conversion, in both directions. It walks the list of
// names and turns the index into an enumerator, so E must number its values from 0 without gaps
// and in the order of the names: for WorkState, with 35 names, these are the values 0 to 34.
template <class E>
void round_trip_all_values() {
    const auto& d = json_enum_desc(static_cast<const E*>(nullptr));
    for (std::size_t i = 0; i < d.names.size(); ++i) {
        const E e = static_cast<E>(i);
        // The name is put between quotes without escaping, so this works only for names that hold
        // no character JSON has to escape.
        const std::string quoted = "\"" + std::string(d.names[i]) + "\"";
        EXPECT_EQ(json::enum_name(e), d.names[i]);
        EXPECT_EQ(json::enum_from_name<E>(d.names[i]), e);
        EXPECT_EQ(json::to_compact(e).value(), quoted);
        // The pretty form equals the compact one, because a lone string has nothing to indent or
        // break.
        EXPECT_EQ(json::to_pretty(e).value(), quoted);
        EXPECT_EQ(json::to_value(e).value(), json::Value(std::string(d.names[i])));
        EXPECT_EQ(json::from_value<E>(json::Value(std::string(d.names[i]))).value(), e);
        // The leading space checks that the text reader skips blanks before the value.
        EXPECT_EQ(json::from_text<E>(" " + quoted).value(), e);
        // An enumerator can also be written as an object with a single member whose key is the
        // name and whose value is null, for instance { "CLOSED" : null }. The extra blanks sit at
        // each place where the text reader has to pass over them.
        EXPECT_EQ(json::from_text<E>("{ " + quoted + " : null }").value(), e);
        // The same object form once more, this time parsed into a value first, because values and
        // text are read by separate entry points.
        EXPECT_EQ(json::from_value<E>(parse_or_die("{" + quoted + ":null}")).value(), e);
    }
}

// Builds a row for E, which the caller has to name since no argument mentions it. The expected
// name, count and ends are given by hand, so that they are not taken from the description they are
// meant to check.
template <class E>
EnumCase enum_case(std::string_view name, std::size_t count, std::string_view first, std::string_view last) {
    // The lambda states its reference return type, as otherwise it would return a copy and the
    // std::function would pass on a reference to a dead temporary. The null pointer only selects
    // the overload for E.
    return {name, count, first, last, [] () -> const json::EnumDesc& { return json_enum_desc(static_cast<const E*>(nullptr)); },
            round_trip_all_values<E>};
}

// The list is kept by hand: a new enumeration needs a row to be tested, and one that gains or
// loses a value needs its count changed, along with the first or last name if that end moved.
std::vector<EnumCase> all_enums() {
    namespace rs = headless::runtime_selection;
    // An enumeration with a single value gives the same name as first and last, as
    // InputMaterialReviewState does with "REVIEWED".
    return {
        enum_case<WorkState>("WorkState", 35, "INTENT_RECEIVED", "UNKNOWN"),
        enum_case<ExecutorFailureCode>("ExecutorFailureCode", 21, "DENIED_POLICY", "UNKNOWN"),
        enum_case<CanonicalIntentType>("CanonicalIntentType", 16, "SUMMARIZE_RELEASE_RISKS", "POLICY_COMPLIANCE"),
        enum_case<SemanticConstraint>("SemanticConstraint", 11, "LOCAL_ONLY", "RUNTIME_MODE_PIN"),
        enum_case<IntentSource>("IntentSource", 9, "VANDR_GUI", "RECOVERY_RECONCILIATION"),
        enum_case<RequestedCapability>("RequestedCapability", 6, "INSPECT_RUNTIME", "RETRIEVE_KNOWLEDGE"),
        enum_case<AdmissionDecision>("AdmissionDecision", 5, "ALLOW", "UNKNOWN"),
        enum_case<ExecutionMode>("ExecutionMode", 5, "MANAGED_LAUNCH", "IMPORTED_RESULT"),
        enum_case<ExecutionState>("ExecutionState", 5, "RESERVED", "INTERRUPTED"),
        enum_case<ExecutorCallState>("ExecutorCallState", 7, "NOT_APPLICABLE", "AMBIGUOUS"),
        enum_case<EvidenceType>("EvidenceType", 4, "VALIDATION_RESULT", "AUDIT_EXPORT"),
        enum_case<EvidenceValidationState>("EvidenceValidationState", 6, "VALID", "UNAVAILABLE"),
        enum_case<ValidationDisposition>("ValidationDisposition", 6, "PENDING", "UNKNOWN"),
        enum_case<ClosureDisposition>("ClosureDisposition", 8, "CLOSED", "UNKNOWN"),
        enum_case<ApprovalState>("ApprovalState", 3, "PENDING", "REJECTED"),
        enum_case<ExecutorReviewDecision>("ExecutorReviewDecision", 2, "ACCEPT_FOR_RECEIPT", "REJECT"),
        enum_case<HumanAcceptanceDecision>("HumanAcceptanceDecision", 3, "ACCEPT", "REQUEST_REWORK"),
        enum_case<InputBindingState>("InputBindingState", 3, "NO_INPUTS", "RUNTIME_READY"),
        enum_case<InputMaterialAvailability>("InputMaterialAvailability", 2, "METADATA_AND_DIGEST_ONLY",
                                             "STAGED_RUNTIME_REPRESENTATION"),
        enum_case<InputMaterialReviewState>("InputMaterialReviewState", 1, "REVIEWED", "REVIEWED"),
        enum_case<IntentState>("IntentState", 2, "DECLARED", "INCOMPLETE"),
        enum_case<ProductAssetRequirement>("ProductAssetRequirement", 2, "NOT_REQUIRED", "REQUIRED"),
        enum_case<SemanticLanguage>("SemanticLanguage", 2, "EN", "KO"),
        enum_case<SemanticPolarity>("SemanticPolarity", 2, "AFFIRMATIVE", "PROHIBITED"),
        enum_case<DistillationTrigger>("DistillationTrigger", 5, "REPEATABILITY_CANDIDATE", "KNOWN_PATTERN_MATCH"),
        enum_case<ExecutionIntelligenceObjectType>("ExecutionIntelligenceObjectType", 7, "PATTERN",
                                                   "REUSABLE_KNOWLEDGE"),
        enum_case<ExecutionIntelligenceEffect>("ExecutionIntelligenceEffect", 6, "RESOLUTION_CONSTRAINT",
                                               "REPOSITORY_SCOPE"),
        enum_case<PortabilityClass>("PortabilityClass", 7, "PORTABLE", "NON_PORTABLE"),
        enum_case<PackSourceClass>("PackSourceClass", 4, "OFFICIAL", "UNKNOWN"),
        enum_case<PackDependencyKind>("PackDependencyKind", 5, "REQUIRES", "PROVIDES"),
        enum_case<PackInstructionOperation>("PackInstructionOperation", 4, "ASSERT_REVIEWED_INPUTS",
                                            "APPLY_DISTILLED_REUSE"),
        enum_case<PackDomainResolutionStatus>("PackDomainResolutionStatus", 4, "UNRESOLVED", "BLOCKED"),
        enum_case<EffectiveComponentState>("EffectiveComponentState", 4, "LINKED", "EXECUTED"),
        enum_case<ExecutionIntelligenceEligibility>("ExecutionIntelligenceEligibility", 4, "ELIGIBLE", "UNKNOWN"),
        enum_case<EffectiveCompositionStatus>("EffectiveCompositionStatus", 3, "RESOLVED", "BLOCKED"),
        enum_case<ExecutionIntelligenceConsumptionStatus>("ExecutionIntelligenceConsumptionStatus", 3, "CONSUMED",
                                                          "BLOCKED"),
        enum_case<PackDomainSelectionMode>("PackDomainSelectionMode", 2, "AUTO", "REQUESTED"),
        enum_case<PackFailurePolicy>("PackFailurePolicy", 2, "FAIL_CLOSED", "REVIEW_REQUIRED"),
        enum_case<PackRuntimeRole>("PackRuntimeRole", 3, "MAIN", "BASELINE"),
        enum_case<ReuseEligibility>("ReuseEligibility", 3, "ELIGIBLE", "REVIEW_REQUIRED"),
        enum_case<ReuseSelectionMode>("ReuseSelectionMode", 3, "AUTO", "PIN"),
        enum_case<rs::RuntimeClass>("RuntimeClass", 3, "AI_MODEL_RUNTIME", "AGENT_EXECUTION_RUNTIME"),
        enum_case<rs::RuntimeSelectionMode>("RuntimeSelectionMode", 3, "AUTO", "PIN"),
        enum_case<rs::FallbackPolicy>("FallbackPolicy", 2, "AUTHORIZED_ELIGIBLE", "DENY"),
        enum_case<rs::SelectionScope>("SelectionScope", 5, "THIS_WORK", "ORGANIZATION_POLICY"),
        enum_case<rs::BindingSource>("BindingSource", 6, "AUTO_SELECTION", "RECOVERY_REBIND"),
        enum_case<rs::CandidateFreshness>("CandidateFreshness", 3, "CURRENT", "UNKNOWN"),
        enum_case<rs::RuntimeSelectionState>("RuntimeSelectionState", 14, "REQUESTED", "RELEASED"),
        enum_case<headless::registry::HeadlessRuntimeType>("HeadlessRuntimeType", 5, "AI_MODEL_RUNTIME",
                                                           "DETERMINISTIC_EXECUTION_RUNTIME"),
        enum_case<headless::runtime_pin::RuntimePinBindingState>("RuntimePinBindingState", 5, "PINNED", "REVOKED"),
        enum_case<headless::runtime_pin::RuntimePinAuthorityScope>("RuntimePinAuthorityScope", 1, "CONSTRAINT_ONLY",
                                                                   "CONSTRAINT_ONLY"),
        enum_case<tresmill::AssetState>("AssetState", 11, "CANDIDATE", "FAILED"),
        enum_case<ziz::CandidateAvailability>("CandidateAvailability", 3, "AVAILABLE", "UNSUPPORTED"),
        enum_case<ziz::plan::PlannerAuthorityState>("PlannerAuthorityState", 3, "APPROVAL_REQUIRED", "REJECTED"),
    };
}

TEST(DomainEnums, NamesCountsAndOrder) {
    for (const auto& c : all_enums()) {
        SCOPED_TRACE(std::string(c.name));
        const auto& d = c.desc();
        EXPECT_EQ(d.name, c.name);
        // This one has to stop the test. front() and back() on an empty list are undefined, and
        // each count in the table is at least 1, so a matching size proves there is a name to look
        // at. The price is that rows after a wrong count are not checked in that run.
        ASSERT_EQ(d.names.size(), c.count);
        EXPECT_EQ(d.names.front(), c.first);
        EXPECT_EQ(d.names.back(), c.last);
    }
}

TEST(DomainEnums, EveryValueThroughEveryForm) {
    for (const auto& c : all_enums()) {
        SCOPED_TRACE(std::string(c.name));
        c.round_trip_all();
    }
}

TEST(DomainEnums, ReadingErrorsFromValues) {
    // The expected text is an owning string because most of the messages are put together at run
    // time from closure_list; the inputs are literals, so a view is enough for them.
    struct Case { std::string_view input; std::string expected; };
    // Spells out all eight names in order, so for this enumeration the middle of the list is
    // pinned as well.
    const std::string closure_list =
        "one of `CLOSED`, `REJECTED`, `DEFERRED`, `ESCALATED`, `ROLLED_BACK`, `AWAITING_HUMAN_ACCEPTANCE`, "
        "`BLOCKED`, `UNKNOWN`";
    // Names match exactly: lower case fails, and so does a leading space, which is not trimmed. In
    // the object form the key is judged before the value, so {"closed":1} complains about the name
    // while {"CLOSED":1} gets past it and complains that 1 is not null. An object with no member
    // or with two is refused for its shape, even when both keys are valid names. Other JSON types
    // are reported by type, with the value where it is a number or a flag.
    const Case cases[] = {
        {"\"closed\"", "unknown variant `closed`, expected " + closure_list},
        {"\" CLOSED\"", "unknown variant ` CLOSED`, expected " + closure_list},
        {"{\"closed\":1}", "unknown variant `closed`, expected " + closure_list},
        {"{\"CLOSED\":1}", "invalid type: integer `1`, expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"{\"CLOSED\":null,\"BLOCKED\":null}", "invalid value: map, expected map with a single key"},
        {"null", "invalid type: unit value, expected string or map"},
        {"0", "invalid type: integer `0`, expected string or map"},
        {"[]", "invalid type: sequence, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
    };
    for (const auto& c : cases) {
        // There is no trace in this loop, so the input is appended to tell the cases apart.
        EXPECT_EQ(test_support::value_error<ClosureDisposition>(c.input), c.expected) << c.input;
    }
    // The wording of the expectation depends on how many names there are: five are listed after
    // "one of", a single name stands alone, and two are joined by "or". The three checks from here
    // on cover one case each.
    EXPECT_EQ(test_support::value_error<AdmissionDecision>("\"allow\""),
              "unknown variant `allow`, expected one of `ALLOW`, `DENY`, `REQUIRE_APPROVAL`, `DISABLED`, `UNKNOWN`");
    EXPECT_EQ(test_support::value_error<InputMaterialReviewState>("\"reviewed\""),
              "unknown variant `reviewed`, expected `REVIEWED`");
    EXPECT_EQ(test_support::value_error<SemanticLanguage>("\"DE\""), "unknown variant `DE`, expected `EN` or `KO`");
    // A name of another enumeration is never looked up.
    EXPECT_NE(test_support::value_error<ExecutorCallState>("\"ALLOW\""), "<ok>");
    // A valid name followed by another letter must not pass, so comparing only a prefix would fail
    // here. Only the presence of an error is checked, not its wording.
    EXPECT_NE(test_support::value_error<WorkState>("\"UNKNOWNX\""), "<ok>");
    EXPECT_NE(test_support::value_error<WorkState>("\"\""), "<ok>");
    // UNKNOWN is an ordinary name and is read only when it is spelled out. The lines above show
    // that unrecognised text is refused and not turned into it.
    EXPECT_EQ(json::from_value<WorkState>(json::Value("UNKNOWN")).value(), WorkState::Unknown);
}

TEST(DomainEnums, ReadingErrorsFromTextCarryThePosition) {
    // The first member is a valid object form on its own, so the error can only come from the
    // second one. Read from text it is "expected value"; the value reader words two members as
    // "expected map with a single key".
    auto second_member = json::from_text<PackDependencyKind>("{\"PROVIDES\":null,\"BASELINE\":null}");
    // Stops the test on success, because there would be no error to look at in the lines below.
    ASSERT_FALSE(second_member.has_value());
    EXPECT_EQ(second_member.error().message, "expected value");
    EXPECT_TRUE(second_member.error().has_position());
    // The value reader names the type and the number for such input; the text reader gives the
    // shorter message.
    auto number = json::from_text<ExecutionIntelligenceObjectType>("  7");
    ASSERT_FALSE(number.has_value());
    EXPECT_EQ(number.error().message, "expected value");
    // A leading blank in front of a good name is accepted, so it was the number, not the blanks,
    // that made the text above fail.
    EXPECT_EQ(json::from_text<ExecutionIntelligenceObjectType>(" \"CAPSULE\"").value(),
              ExecutionIntelligenceObjectType::Capsule);
}

// A number with a fraction has a wording of its own, "floating point", where 0 in the cases above
// is called "integer".
TEST(DomainEnums, PlannerAuthorityStateOfOtherJsonTypes) {
    EXPECT_EQ(test_support::value_error<ziz::plan::PlannerAuthorityState>("1.5"),
              "invalid type: floating point `1.5`, expected string or map");
}

}  // namespace
