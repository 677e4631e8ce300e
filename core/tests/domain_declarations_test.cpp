// Every declared record: name, field count, policy for unrecognised members,
// and a round trip of its default value through every reader and writer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "customer_access/audit_completion.hpp"
#include "headless/domain/execution_records.hpp"
#include "headless/input_staging/records.hpp"
#include "headless/product_asset/correlation.hpp"
#include "headless/service/invocation/records.hpp"
#include "headless/storage/canonical_snapshot.hpp"
#include "record_test_support.hpp"
#include "recovery_trust_primitive/source_revision.hpp"
#include "vertex_admission/contracts.hpp"
#include "ziz/integration/records.hpp"

namespace {

using namespace headless::domain;
using test_support::compact;

// One row of the table below. The records are unrelated types, so a row keeps what is expected of
// a record as plain data and hides the type itself behind two callables, which lets all rows share
// one vector.
struct RecordCase {
    std::string_view name;
    std::size_t fields;
    // Compared with the policy in the record's description and nothing more. No test here feeds a
    // record a member it does not know.
    json::Unknown unknown;
    // Called by the test and not while the table is built, so that a description is fetched under
    // the trace that names its record.
    std::function<const json::RecordDesc&()> desc;
    // Returns nothing: the expectations run inside it and report their failures to whichever test
    // is calling.
    std::function<void()> round_trip_default;
};

// Builds a row for T. No argument mentions T, so the caller has to name it, as in
// record_case<ClosureRecord>("ClosureRecord", 8, Skip). Name, count and policy come from the
// caller, not from the description, because a value read from the description would always agree
// with itself.
template <class T>
RecordCase record_case(std::string_view name, std::size_t fields, json::Unknown unknown) {
    // The return type has to be spelled out. Without it the lambda would return a copy of the
    // description, and the std::function, which promises a reference, would hand out a reference
    // to a temporary that is already gone.
    return RecordCase{name, fields, unknown, []() -> const json::RecordDesc& {
                          // The null pointer only carries the type: it selects the overload of
                          // json_record_desc that belongs to T, found through T's own namespace,
                          // and no T has to be built for it.
                          return json_record_desc(static_cast<const T*>(nullptr));
                      },
                      [] {
                          // The braces matter: with them a number or flag that has no default
                          // initialiser starts at zero, without them it would be indeterminate and
                          // the round trip would read it.
                          T value{};
                          // The text given to the check is what the writer has just produced, so
                          // this holds reader and writer against each other. No expected text is
                          // written down here.
                          test_support::expect_round_trip<T>(compact(value));
                      }};
}

// Short names for the two policies that recur in the table. The third one, DesktopRefuse, is
// needed by a single row and is written in full there.
constexpr auto Skip = json::Unknown::Skip;
constexpr auto Refuse = json::Unknown::Refuse;

// The list is kept by hand. Adding a field to a record, or taking one away, fails
// NameFieldCountAndUnknownPolicy until the number in its row is changed too, which makes such a
// change a deliberate one. A new record is not picked up by itself: it needs a row here to be
// covered by the two tests that walk the table.
std::vector<RecordCase> all_records() {
    namespace rs = headless::runtime_selection;
    namespace inv = headless::service::invocation;
    namespace pa = headless::product_asset;
    // The names are the bare type names, without a namespace, even for types from nested ones:
    // rs::TypedRuntimeReference is declared as "TypedRuntimeReference". Names can therefore repeat
    // between kinds, as ziz::FallbackPolicy is a record with two fields here while an enumeration
    // of the same name exists in runtime_selection. The order of the rows carries no meaning,
    // since each row is checked by itself.
    return {
        record_case<RevisionedExecutionIntelligenceRef>("RevisionedExecutionIntelligenceRef", 2, Skip),
        record_case<PackDomainBinding>("PackDomainBinding", 2, Skip),
        record_case<PackWorkspaceBinding>("PackWorkspaceBinding", 1, Skip),
        record_case<PackDependency>("PackDependency", 3, Skip),
        record_case<PackInstruction>("PackInstruction", 3, Skip),
        record_case<PackGenerationBudget>("PackGenerationBudget", 2, Refuse),
        record_case<PackInputContract>("PackInputContract", 2, Skip),
        record_case<PackOutputContract>("PackOutputContract", 3, Skip),
        record_case<PackCapabilityRequirement>("PackCapabilityRequirement", 2, Skip),
        record_case<CanonicalExecutablePackPayload>("CanonicalExecutablePackPayload", 18, Skip),
        record_case<PackReference>("PackReference", 7, Skip),
        record_case<PackRoleAssignment>("PackRoleAssignment", 2, Skip),
        record_case<PackDomainSelection>("PackDomainSelection", 2, Skip),
        record_case<PackDomainOptionsRequest>("PackDomainOptionsRequest", 2, json::Unknown::DesktopRefuse),
        record_case<EffectiveCompositionComponent>("EffectiveCompositionComponent", 10, Skip),
        record_case<EffectiveValidationRequirement>("EffectiveValidationRequirement", 4, Skip),
        record_case<EffectiveEvidenceRequirement>("EffectiveEvidenceRequirement", 5, Skip),
        record_case<EffectiveComposition>("EffectiveComposition", 24, Skip),
        record_case<PackDomainResolution>("PackDomainResolution", 19, Skip),
        record_case<ExecutionIntelligenceAssetRef>("ExecutionIntelligenceAssetRef", 8, Skip),
        record_case<ExecutionIntelligenceBinding>("ExecutionIntelligenceBinding", 5, Skip),
        record_case<RuntimeExecutionIntelligenceAsset>("RuntimeExecutionIntelligenceAsset", 4, Skip),
        record_case<ExecutionIntelligenceRuntimeComposition>("ExecutionIntelligenceRuntimeComposition", 5, Skip),
        record_case<ExecutionIntelligenceConsumption>("ExecutionIntelligenceConsumption", 5, Skip),
        record_case<ExecutionIntelligenceConsumptionRecord>("ExecutionIntelligenceConsumptionRecord", 18, Skip),
        record_case<UserPackSelection>("UserPackSelection", 5, Skip),
        record_case<UserPackExecutionBinding>("UserPackExecutionBinding", 5, Skip),
        record_case<ReuseCandidateAssessment>("ReuseCandidateAssessment", 4, Skip),
        record_case<ReuseDecisionRecord>("ReuseDecisionRecord", 15, Skip),
        record_case<ValidatedReuseLineage>("ValidatedReuseLineage", 16, Skip),
        record_case<DistilledKnowledgeCandidate>("DistilledKnowledgeCandidate", 14, Skip),
        record_case<ValidatedWorkDistillation>("ValidatedWorkDistillation", 34, Skip),
        record_case<GovernedUserPack>("GovernedUserPack", 38, Skip),
        record_case<UserPackIndexEntry>("UserPackIndexEntry", 18, Skip),
        record_case<DistillationRequest>("DistillationRequest", 3, Skip),
        record_case<AgentHandoffIntentReference>("AgentHandoffIntentReference", 3, Refuse),
        record_case<AgentHandoffAuthorityReference>("AgentHandoffAuthorityReference", 4, Refuse),
        record_case<AgentHandoffScope>("AgentHandoffScope", 2, Refuse),
        record_case<AgentHandoffExecutionConstraint>("AgentHandoffExecutionConstraint", 6, Refuse),
        record_case<AgentHandoffRuntimeReference>("AgentHandoffRuntimeReference", 6, Refuse),
        record_case<AgentHandoffEvidenceRequirement>("AgentHandoffEvidenceRequirement", 5, Refuse),
        record_case<AgentHandoffExpectedOutput>("AgentHandoffExpectedOutput", 2, Refuse),
        record_case<AgentHandoffEnvelope>("AgentHandoffEnvelope", 11, Refuse),
        record_case<AgentHandoffReturnEnvelope>("AgentHandoffReturnEnvelope", 22, Refuse),
        record_case<CanonicalInputMaterial>("CanonicalInputMaterial", 12, Skip),
        record_case<EvidenceProvenance>("EvidenceProvenance", 5, Skip),
        record_case<LocalSourceReviewRequestBinding>("LocalSourceReviewRequestBinding", 4, Refuse),
        record_case<ExecutorBinding>("ExecutorBinding", 18, Skip),
        record_case<ExecutorCallLedger>("ExecutorCallLedger", 12, Skip),
        record_case<ExecutorReviewRecord>("ExecutorReviewRecord", 4, Skip),
        record_case<HumanAcceptanceRecord>("HumanAcceptanceRecord", 7, Skip),
        record_case<CanonicalSemanticIntentCandidate>("CanonicalSemanticIntentCandidate", 13, Skip),
        record_case<IntentRecord>("IntentRecord", 24, Skip),
        record_case<WorkProjection>("WorkProjection", 20, Skip),
        record_case<AdmissionRecord>("AdmissionRecord", 8, Skip),
        record_case<ApprovalProjection>("ApprovalProjection", 8, Skip),
        record_case<ClosureRecord>("ClosureRecord", 8, Skip),
        record_case<EvidenceRecord>("EvidenceRecord", 14, Skip),
        record_case<ReceiptRecord>("ReceiptRecord", 34, Skip),
        record_case<ExecutionProjection>("ExecutionProjection", 34, Skip),
        record_case<RuntimeNeutralExecutionPlan>("RuntimeNeutralExecutionPlan", 22, Skip),
        record_case<rs::TypedRuntimeReference>("TypedRuntimeReference", 9, Skip),
        record_case<rs::RuntimeSelectionConstraint>("RuntimeSelectionConstraint", 10, Skip),
        record_case<rs::RuntimeEligibilityEvaluation>("RuntimeEligibilityEvaluation", 4, Skip),
        record_case<rs::RuntimeBindingDecision>("RuntimeBindingDecision", 15, Skip),
        record_case<headless::runtime_pin::AgentRuntimePin>("AgentRuntimePin", 15, Refuse),
        record_case<pa::EtsCorrelation>("EtsCorrelation", 4, Skip),
        record_case<pa::ArtifactCorrelation>("ArtifactCorrelation", 4, Skip),
        record_case<pa::TresmillCorrelation>("TresmillCorrelation", 4, Skip),
        record_case<pa::FinalReportCorrelation>("FinalReportCorrelation", 5, Skip),
        record_case<pa::ProductAssetCorrelationRecord>("ProductAssetCorrelationRecord", 14, Skip),
        record_case<pa::ProductAssetRegistrationRequest>("ProductAssetRegistrationRequest", 5, Refuse),
        record_case<inv::HeadlessInvocation>("HeadlessInvocation", 13, Refuse),
        record_case<inv::LocalInvocationRecord>("LocalInvocationRecord", 14, Refuse),
        record_case<inv::LocalReviewPlanBinding>("LocalReviewPlanBinding", 7, Refuse),
        record_case<inv::LocalOperationSession>("LocalOperationSession", 12, Refuse),
        record_case<inv::LocalWorkPlan>("LocalWorkPlan", 22, Refuse),
        record_case<headless::input_staging::LocalPhaseRecord>("LocalPhaseRecord", 7, Refuse),
        record_case<headless::input_staging::StagedInputMaterialReceipt>("StagedInputMaterialReceipt", 8, Refuse),
        record_case<ziz::CapabilityRequirementSet>("CapabilityRequirementSet", 6, Skip),
        record_case<ziz::CandidateScore>("CandidateScore", 7, Skip),
        record_case<ziz::ScoringWeights>("ScoringWeights", 6, Skip),
        record_case<ziz::FallbackPolicy>("FallbackPolicy", 2, Skip),
        record_case<ziz::ResolverCandidate>("ResolverCandidate", 6, Skip),
        record_case<ziz::compatibility::CompatibilityRequirement>("CompatibilityRequirement", 7, Skip),
        record_case<ziz::plan::CandidateReference>("CandidateReference", 3, Skip),
        record_case<ziz::plan::RejectedCandidate>("RejectedCandidate", 2, Skip),
        record_case<ziz::plan::PlannerInputs>("PlannerInputs", 20, Refuse),
        record_case<ziz::integration::IntegratedCandidate>("IntegratedCandidate", 6, Skip),
        record_case<ziz::integration::IntegratedZizInput>("IntegratedZizInput", 10, Skip),
        record_case<vertex_admission::VertexApprovalContract>("VertexApprovalContract", 11, Skip),
        record_case<vertex_admission::VertexCallBudgetContract>("VertexCallBudgetContract", 7, Skip),
        record_case<vertex_admission::VertexRuntimeBindingContract>("VertexRuntimeBindingContract", 6, Skip),
        record_case<vertex_admission::VertexSettingsBindingContract>("VertexSettingsBindingContract", 7, Skip),
        record_case<vertex_admission::VertexProgramAuthorityContract>("VertexProgramAuthorityContract", 15, Skip),
        record_case<customer_access::AuditWorkCompletion>("AuditWorkCompletion", 15, Refuse),
        record_case<recovery_trust_primitive::RecoverySourceRevision>("RecoverySourceRevision", 3, Refuse),
    };
}

// The snapshot is checked apart from the table, for its declaration alone. As it has no row in
// all_records(), the default round trip further down does not include it.
TEST(RecordDeclarations, SnapshotDeclaration) {
    const auto& d = json_record_desc(static_cast<const headless::storage::CanonicalSnapshot*>(nullptr));
    EXPECT_EQ(d.name, "CanonicalSnapshot");
    // The count is that of the declared fields, whether or not a given snapshot fills them. A new
    // field in the snapshot means changing this number.
    EXPECT_EQ(d.fields.size(), 27u);
    EXPECT_EQ(d.unknown, json::Unknown::Skip);
}

// Uses expectations that do not stop the test, so one run lists each row that has drifted and not
// just the first.
TEST(RecordDeclarations, NameFieldCountAndUnknownPolicy) {
    for (const auto& c : all_records()) {
        // Without the trace a failed count would show two numbers, say 9 and 8, and nothing to
        // tell which record they belong to.
        SCOPED_TRACE(std::string(c.name));
        // Bound by reference, so the description is looked at where it lives and is not copied for
        // each row.
        const auto& d = c.desc();
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.fields.size(), c.fields);
        EXPECT_EQ(d.unknown, c.unknown);
    }
}

// Default values exercise the empty side of the records: absent optionals, empty lists, empty
// strings and zeroes. Filled records are not the business of this test.
TEST(RecordDeclarations, DefaultValueRoundTripsInEveryForm) {
    for (const auto& c : all_records()) {
        SCOPED_TRACE(std::string(c.name));
        // A failed expectation inside the call does not end the loop; the remaining records are
        // still tried.
        c.round_trip_default();
    }
}

// A non-object, non-array value names the record in the expectation; an array
// one element short names the field count.
TEST(RecordDeclarations, ShapeErrorsNameTheRecord) {
    // For a record the message calls this value "null". The enumeration reader words the same
    // input as "unit value", so the two texts are not interchangeable.
    EXPECT_EQ(test_support::value_error<ClosureRecord>("null"), "invalid type: null, expected struct ClosureRecord");
    // For a string the message repeats the content, quotes included, which is why the expected
    // text holds escaped quotes.
    EXPECT_EQ(test_support::value_error<ClosureRecord>("\"x\""),
              "invalid type: string \"x\", expected struct ClosureRecord");
    // A record can also be read from an array that gives the field values in order, without names.
    // These seven elements suit the first seven of the eight fields, among them a flag and a null
    // for an optional, so the reader gets as far as the missing eighth and reports the length it
    // found, 7. The elements have to be valid, or an error about one of them could come first.
    EXPECT_EQ(test_support::value_error<ClosureRecord>("[\"c\",\"w\",\"r\",\"CLOSED\",false,null,\"t\"]"),
              "invalid length 7, expected struct ClosureRecord with 8 elements");
    // Here all eight fields are satisfied and the trailing 1 is left over. The message gives the
    // full length, 9, but unlike the short case it names neither the record nor its field count.
    EXPECT_EQ(test_support::value_error<ClosureRecord>("[\"c\",\"w\",\"r\",\"CLOSED\",false,null,\"t\",\"d\",1]"),
              "invalid length 9, expected fewer elements in array");
    // An empty array is still taken as the array form, so it fails on its length and not on its
    // type. The 34 is the same count as in the ReceiptRecord row of all_records() and has to
    // change with it.
    EXPECT_EQ(test_support::value_error<ReceiptRecord>("[]"),
              "invalid length 0, expected struct ReceiptRecord with 34 elements");
}

}  // namespace
