/*
 * Builds filled sample records that refer to one another, for tests that need realistic domain
 * data. Small builders in the unnamed namespace make the parts that several records share, the
 * public ones assemble them, and snapshot() joins nearly everything into one canonical state. The
 * links are repeated literals such as "work-1", "exec-1" and "receipt-1", so an id has to be
 * changed in each place that uses it. Nothing reads a clock or a random source. Where a builder
 * computes a digest, it does so as its last step, since the helper is given the record as filled
 * up to then.
 */
#include "domain_fixtures.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "headless/domain/digests.hpp"
#include "headless/executable_pack/executable_pack.hpp"
#include "headless/reuse/user_pack_index.hpp"
#include "record_test_support.hpp"

namespace fixtures {

using namespace headless::domain;
namespace rs = headless::runtime_selection;

namespace {

// Shortens the many id and revision pairs below. Both arguments are strings, so swapping them
// would still compile.
RevisionedExecutionIntelligenceRef ref(std::string id, std::string rev) { return {std::move(id), std::move(rev)}; }

// Filled by position, one value for each of the twelve fields, so the order must follow the
// declaration. The record goes into the work, the intent, the source review request and the staged
// receipt, which makes them all speak of the same input.
CanonicalInputMaterial material() {
    // The repeated letter gives 64 hex digits, the length of a SHA-256 digest. snapshot() writes
    // the same digest into the receipt for "staged-1", so the two have to be changed together.
    return {"input-1", "bundle-1", "notes.md", "text/markdown", 42, "sha256:" + std::string(64, 'a'), "local:notes.md",
            InputMaterialReviewState::Reviewed, InputMaterialAvailability::StagedRuntimeRepresentation, "user-1",
            "2026-01-02T03:04:05Z", std::string("staged-1")};
}

// Eighteen values by position. Most neighbours are strings, so two values in the wrong order would
// compile and only show up as odd data. The intent, the execution and the review part of the local
// plan all use this binding.
ExecutorBinding executor_binding() {
    return {"executor-1", "PROVIDER_CALL", "vertex", "connection-1", "project-1", "europe-west4", "model-1",
            "credential-ref", "generate", "sha256:in", "sha256:policy", "authority-1", "HUMAN", 1, 60000, 0,
            "CANCEL_ON_TIMEOUT", "PROPOSAL_ONLY"};
}

// Used wherever a runtime is described: as requested, actual and evaluated runtime in the binding
// decision, in the receipt and in the product asset. Building it in one place keeps these equal.
rs::TypedRuntimeReference runtime_ref() {
    return {"runtime-1", rs::RuntimeClass::AiModelRuntime, "vertex", "model-1", "LOCAL", "europe-west4",
            {"chat", "summarize"}, "7", rs::CandidateFreshness::Current};
}

// Assembled from the inside out: a pack reference goes into a composition, the composition into a
// domain resolution, and the resolution into the intent. This is the most deeply nested value
// here, and the intent, the work and the local plan each carry it.
CanonicalSemanticIntentCandidate semantic_intent() {
    CanonicalSemanticIntentCandidate s;
    s.schema_version = "vandr.semantic-intent.v1";
    s.intent_type = CanonicalIntentType::ValidateChange;
    s.polarity = SemanticPolarity::Affirmative;
    s.constraints = {SemanticConstraint::ReadOnly, SemanticConstraint::LocalOnly};
    s.source_language = SemanticLanguage::En;
    s.raw_intent_digest = "sha256:raw";
    s.semantic_fingerprint = "fp";
    s.interpreter_revision = "3";
    s.workspace_id = "workspace-1";
    s.workspace_revision = 9;
    s.runtime_selection_mode = rs::RuntimeSelectionMode::Prefer;
    // Must come before the resolution is filled, which dereferences this optional to take over the
    // same selection.
    s.pack_domain_selection = PackDomainSelection{PackDomainSelectionMode::Requested, "audit"};
    PackDomainResolution r;
    r.schema_version = "vandr.pack-domain-resolution.v1";
    r.workspace_id = "workspace-1";
    r.selection = *s.pack_domain_selection;
    r.status = PackDomainResolutionStatus::Recommended;
    r.resolved_domain = PackDomainBinding{"audit", "Audit"};
    // The same reference serves as candidate, recommendation, main pack and role assignment, so
    // the resolution and its composition agree on the pack.
    PackReference pack{"pack-1", "2", "sha256:pack", PackSourceClass::Official, "registry", "vandr", "sha256:prov"};
    r.direct_candidates = {pack};
    r.recommended_pack = pack;
    EffectiveComposition comp;
    comp.schema_version = "vandr.effective-composition.v1";
    comp.composition_id = "composition-1";
    comp.status = EffectiveCompositionStatus::Resolved;
    comp.main_pack = pack;
    comp.pack_roles = {PackRoleAssignment{pack, PackRuntimeRole::Main}};
    // The source given for the component, ref("pack-1", "2"), repeats the id and revision of the
    // pack above by hand and has to follow it. The same holds for the two requirements below.
    comp.components = {EffectiveCompositionComponent{ExecutionIntelligenceObjectType::Method, "method-1", "1",
                                                     "sha256:m", "registry", "5",
                                                     ExecutionIntelligenceEffect::ExecutionProcedure,
                                                     EffectiveComponentState::Resolved, {ref("pack-1", "2")}, "LOCAL"}};
    comp.validation_requirements = {EffectiveValidationRequirement{ref("pack-1", "2"), "REPORT", "strict", {"e1"}}};
    comp.evidence_requirements = {EffectiveEvidenceRequirement{ref("pack-1", "2"), "schema", "1", {}, true}};
    comp.decision_owner = "VANDR_ENGINE_RUST";
    // Stored only once the composition is complete: a field set on comp after this line would not
    // reach the resolution.
    r.effective_composition = comp;
    r.registry_id = "registry";
    r.registry_revision = "11";
    r.decision_owner = "VANDR_ENGINE_RUST";
    // The same rule one level up, which is why the resolution is the last thing the intent
    // receives.
    s.pack_domain_resolution = r;
    return s;
}

// Describes a runtime pinned by the user: the requested and the actual runtime are the same,
// fallback is denied, and mode, reason and source all speak of a pin. Fields that are not set keep
// their defaults.
rs::RuntimeBindingDecision binding_decision() {
    rs::RuntimeBindingDecision d;
    d.selection_mode = rs::RuntimeSelectionMode::Pin;
    d.runtime_class = rs::RuntimeClass::AiModelRuntime;
    d.requested_runtime_ref = runtime_ref();
    d.actual_runtime_ref = runtime_ref();
    d.state = rs::RuntimeSelectionState::Bound;
    d.fallback_policy = rs::FallbackPolicy::Deny;
    d.reason_code = "PINNED";
    d.binding_source = rs::BindingSource::UserPin;
    // receipt() repeats this 3 as its runtime_binding_revision, so that the receipt refers to this
    // very decision.
    d.binding_revision = 3;
    d.policy_context = "default";
    d.evaluations = {rs::RuntimeEligibilityEvaluation{runtime_ref(), true, "OK", 1}};
    d.decision_digest = "sha256:decision";
    return d;
}

// The work and the intent carry this pin, and snapshot() also files it under "agent-1", its own
// agent_id.
headless::runtime_pin::AgentRuntimePin pin() {
    headless::runtime_pin::AgentRuntimePin p;
    p.schema_version = "vandr.agent-runtime-pin.v1";
    p.agent_id = "agent-1";
    p.runtime_id = "runtime-1";
    // The quotes inside the name have to be escaped when the pin is written as JSON, so each
    // record that holds a pin tests this too.
    p.runtime_display_name = "Runtime \"one\"";
    p.provider = "vertex";
    p.capability = "chat";
    p.revision = 2;
    p.binding_state = headless::runtime_pin::RuntimePinBindingState::Active;
    p.policy_reference = "policy";
    p.approved_by = "user-1";
    p.created_at = "2026-01-01T00:00:00Z";
    p.updated_at = "2026-01-02T00:00:00Z";
    p.binding_digest = "sha256:pin";
    return p;
}

// The selected pack, ref("pack-1", "2"), is the one candidate that was assessed, and it is
// eligible. The decision belongs to "work-1" and appears in the work, in the execution and in the
// snapshot's own map.
ReuseDecisionRecord reuse_decision() {
    return {"vandr.reuse-decision.v1", "decision-1", "work-1", "VALIDATE_CHANGE", "enterprise", "workspace-1",
            std::nullopt, {ReuseCandidateAssessment{"pack-1", "2", true, {}}}, ReuseSelectionMode::Auto,
            ref("pack-1", "2"), ReuseEligibility::Eligible, {}, false, "AUTHORIZED", "sha256:reuse"};
}

// Used as the request inside the local phase. Its session, plan, operation and expected revision 7
// match the session and the plan that snapshot() files as "session-1" and "plan-1".
headless::service::invocation::HeadlessInvocation invocation() {
    return {"vandr.headless-invocation.v1", "request-1", "corr-1", "user-1", std::nullopt, "VANDR_GUI", "session-1",
            "local.work.prepare", 7, "authority", "idem-1", 1767225600, std::string("plan-1")};
}

}  // namespace

// The executable content of the user pack, also placed directly into the execution. Its pack id,
// revision and references repeat those in user_pack(), so an edit here usually needs one there.
CanonicalExecutablePackPayload payload() {
    CanonicalExecutablePackPayload p;
    p.schema_version = "vandr.executable-pack-payload.v1";
    p.pack_id = "user-pack-1";
    p.pack_revision = "1";
    p.schema_revision = "1";
    p.enterprise_scope = "enterprise";
    p.domain_bindings = {PackDomainBinding{"audit", "Audit"}};
    p.workspace_bindings = {PackWorkspaceBinding{"workspace-1"}};
    p.pattern_ref = ref("pattern-1", "1");
    p.method_ref = ref("method-1", "1");
    p.capsule_ref = ref("capsule-1", "1");
    p.dependencies = {PackDependency{PackDependencyKind::Requires, "base-pack", "4"}};
    // The leading numbers run 2, then 1, so code that sorted the instructions would produce a
    // different record and not pass a comparison unnoticed. One instruction has a parameter and
    // the other has none, which covers both forms.
    p.instructions = {PackInstruction{2, PackInstructionOperation::EmitStructuredResult, {{"format", "json"}}},
                      PackInstruction{1, PackInstructionOperation::AssertReviewedInputs, {}}};
    p.capability_requirements = {PackCapabilityRequirement{"read", "fs"}};
    p.input_contract = PackInputContract{{"text"}, true};
    // No generation budget here, while the execution plan in snapshot() sets one, so the optional
    // occurs both empty and filled.
    p.output_contract = PackOutputContract{"REPORT", "strict", std::nullopt};
    p.validation_expectations = {"non-empty"};
    p.failure_policy = PackFailurePolicy::FailClosed;
    // Has to stay last. The helper sees the payload with pack_digest still at its default, and any
    // field changed after this line would leave a digest of the earlier content.
    p.pack_digest = headless::executable_pack::payload_digest(p).value();
    return p;
}

// A pack distilled from "work-0" by way of "distillation-1". The reuse lineage and the pack
// binding in the execution plan name the same two ids.
GovernedUserPack user_pack() {
    GovernedUserPack u;
    u.schema_version = "vandr.governed-user-pack.v1";
    u.pack_id = "user-pack-1";
    u.pack_kind = "USER";
    u.origin = "USER_DISTILLED_PACK";
    u.revision = "1";
    u.source_distillation_id = "distillation-1";
    u.source_work_id = "work-0";
    u.source_validation_ref = "validation-0";
    u.source_consumption_ref = "consumption-0";
    u.intent_bindings = {"VALIDATE_CHANGE", "CREATE_WORK_PLAN"};
    u.context_constraints = {"LOCAL_ONLY"};
    u.enterprise_constraints = {};
    u.workspace_scope = "workspace-1";
    u.capability_requirements = {"read"};
    u.interface_requirements = {"fs"};
    // The three bindings and the dependency below repeat the references inside payload(), so the
    // pack and its content describe the same parts.
    u.pattern_binding = ref("pattern-1", "1");
    u.method_binding = ref("method-1", "1");
    u.capsule_binding = ref("capsule-1", "1");
    u.dependency_manifest = {ref("base-pack", "4")};
    u.runtime_compatibility = {"AI_MODEL_RUNTIME"};
    u.payload = payload();
    u.validation_profile = "strict";
    u.lineage = {"work-0"};
    u.tresmill_state = tresmill::AssetState::Available;
    u.owning_enterprise = "enterprise";
    u.validated_consumption_count = 3;
    // Comes after the payload, with its own digest, has been put in, because the helper is given
    // the whole pack.
    u.digest = headless::reuse::user_pack_content_digest(u).value();
    return u;
}

// The work at the centre of the fixtures. It waits for a person to accept it, and the receipt and
// the closure below say the same in their own fields.
WorkProjection work() {
    WorkProjection w;
    // Ids are types of their own, built explicitly from text, so a work id and a receipt id are
    // not mixed up by a plain string assignment.
    w.work_id = WorkId("work-1");
    w.intent_id = IntentId("intent-1");
    w.runtime_id = "runtime-1";
    w.customer_binding_id = "customer-binding-1";
    w.runtime_pin = pin();
    w.state = WorkState::AwaitingHumanAcceptance;
    w.product_asset_requirement = ProductAssetRequirement::Required;
    // The execution, receipt and closure named here exist under these same keys in snapshot(), so
    // the links can be followed there.
    w.current_execution_id = ExecutionId("exec-1");
    w.receipt_id = ReceiptId("receipt-1");
    w.closure_id = ClosureId("closure-1");
    w.runtime_binding_decision = binding_decision();
    w.semantic_intent = semantic_intent();
    // The id "bind-1" returns in the composition and in the consumption of the execution, which
    // ties both to this binding.
    w.execution_intelligence = ExecutionIntelligenceBinding{
        "vandr.execution-intelligence-binding.v1", CanonicalIntentType::ValidateChange, "enterprise", "bind-1",
        {ExecutionIntelligenceAssetRef{ExecutionIntelligenceObjectType::Pattern, "pattern-1", "1", "sha256:p",
                                       "registry", "5", ExecutionIntelligenceEligibility::Eligible, "PRIMARY"}}};
    w.input_materials = {material()};
    w.input_binding_state = InputBindingState::RuntimeReady;
    // Refers to user_pack() by its id and revision.
    w.user_pack_selection = UserPackSelection{ReuseSelectionMode::Prefer, ref("user-pack-1", "1"), true,
                                              "workspace-1", std::nullopt};
    w.reuse_decision = reuse_decision();
    w.created_at = "2026-01-02T03:04:05Z";
    w.updated_at = "2026-01-02T03:05:00Z";
    return w;
}

// Sets the fields that link the receipt to its neighbours and those that state an outcome; the
// rest of the 34 keep their defaults.
ReceiptRecord receipt() {
    ReceiptRecord r;
    r.receipt_id = ReceiptId("receipt-1");
    r.work_id = WorkId("work-1");
    r.intent_id = IntentId("intent-1");
    r.contract_id = ContractId("contract-1");
    r.authority_decision_id = AuthorityDecisionId("ad-1");
    r.policy_decision_id = PolicyDecisionId("pd-1");
    r.admission_id = AdmissionId("adm-1");
    r.runtime_binding_id = RuntimeBindingId("rb-1");
    r.execution_id = ExecutionId("exec-1");
    r.correlation_id = CorrelationId("corr-1");
    r.execution_disposition = ExecutionState::Exited;
    r.validation_disposition = ValidationDisposition::Passed;
    r.evidence_references = {"evidence-1"};
    r.work_revision = 4;
    r.validation_revision = 1;
    r.receipt_revision = 1;
    r.approval_state = ApprovalState::Granted;
    // Agrees with the state in work() and the disposition in closure(); the three should move
    // together.
    r.closure_candidate = ClosureDisposition::AwaitingHumanAcceptance;
    r.claim_boundary = "PROPOSAL_ONLY";
    r.actual_runtime_ref = runtime_ref();
    r.runtime_binding_revision = 3;
    r.issued_at = "2026-01-02T03:05:00Z";
    // Computed from the otherwise finished receipt. A new assignment belongs above this line, or
    // the digest will not reflect it.
    r.receipt_digest = receipt_digest(r).value();
    return r;
}

// Acceptance is required but not yet given: human_acceptance is the one field left unset, so the
// record shows the waiting state.
ClosureRecord closure() {
    ClosureRecord c;
    c.closure_id = ClosureId("closure-1");
    c.work_id = WorkId("work-1");
    c.receipt_id = ReceiptId("receipt-1");
    c.disposition = ClosureDisposition::AwaitingHumanAcceptance;
    c.human_acceptance_required = true;
    c.evaluated_at = "2026-01-02T03:05:00Z";
    c.closure_digest = closure_self_digest(c).value();
    return c;
}

// Fills all fifteen fields and nests the full work, receipt and closure, so a reader has to handle
// large records within another record.
customer_access::AuditWorkCompletion completion() {
    customer_access::AuditWorkCompletion c;
    c.schema_version = "vandr.remote-audit-completion.v1";
    c.operation = "GENERAL_USER_EXECUTE_AUDIT";
    // Contains a colon, a hyphen, an underscore and a dot besides letters and digits, so a
    // stricter idea of what a request id may hold would reject it.
    c.outer_request_id = "req:outer-1_a.b";
    c.request_digest = "sha256:" + std::string(64, '1');
    c.customer_id = "customer-1";
    c.installation_id = "installation-1";
    c.release_manifest_digest = "sha256:" + std::string(64, 'f');
    c.principal = "user-1";
    c.session_id = "session-1";
    c.plan_id = "plan-1";
    c.work = work();
    c.receipt = receipt();
    c.closure = closure();
    // The same number as the projection cursor in snapshot(), so the completion refers to the
    // state that is built there.
    c.canonical_revision = 12;
    // Last, because the helper receives the completion with the work, receipt and closure already
    // in place.
    c.response_digest = customer_access::completion_response_digest(c).value();
    return c;
}

// Puts at least one entry into each of the maps it touches. What serves as key differs: works and
// receipts go by their own id, reuse decisions and lineages by the work, runtime pins by the
// agent, challenges by their value. Each record is filled first and stored afterwards, since the
// map holds its own copy.
headless::storage::CanonicalSnapshot snapshot() {
    namespace inv = headless::service::invocation;
    headless::storage::CanonicalSnapshot s;
    s.projection_cursor = 12;
    // Bare hex digits without the "sha256:" prefix that the other full-length digests here carry.
    s.last_event_digest = std::string(64, 'e');
    IntentRecord intent;
    intent.schema_version = "vandr.intent.v1";
    intent.intent_id = IntentId("intent-1");
    intent.source = IntentSource::VandrGui;
    intent.state = IntentState::Declared;
    // Holds the characters that are hard for a JSON writer: line break, tab, quotes, backslash and
    // a control byte, which must be escaped, and slash, the byte 7f and a two-byte UTF-8 letter,
    // which may stand as they are. When editing, keep the blank after a hex escape: C++ takes all
    // hex digits that follow, so an "a" directly after \x01 would become part of it.
    intent.raw_request = "Check the release notes\n\t\"quoted\" \\ \x01 / \x7f \xc3\xa9";
    intent.runtime_id = "runtime-1";
    intent.actor_id = "user-1";
    intent.runtime_pin = pin();
    intent.working_directory = "/Users/a/work";
    intent.requested_capabilities = {RequestedCapability::ReadSource, RequestedCapability::RunTests};
    intent.execution_mode = ExecutionMode::ManagedLaunch;
    intent.managed_executable_path = std::filesystem::path("/usr/bin/true");
    intent.executor_binding = executor_binding();
    intent.runtime_binding_decision = binding_decision();
    intent.semantic_intent = semantic_intent();
    intent.input_materials = {material()};
    // Differs from RuntimeReady in work(), so the snapshot contains two of the three input binding
    // states.
    intent.input_binding_state = InputBindingState::BoundMetadataOnly;
    intent.created_at = "2026-01-02T03:04:05Z";
    s.intents["intent-1"] = intent;
    s.works["work-1"] = work();
    s.admissions["adm-1"] = AdmissionRecord{AdmissionId("adm-1"), WorkId("work-1"), "runtime-1",
                                            AdmissionDecision::RequireApproval, "POLICY", AuthorityDecisionId("ad-1"),
                                            PolicyDecisionId("pd-1"), "2026-01-02T03:04:06Z"};
    s.approvals["approval-1"] = ApprovalProjection{ApprovalId("approval-1"), WorkId("work-1"), AdmissionId("adm-1"),
                                                   ApprovalState::Granted, "needs a person", "vandr://approval/1",
                                                   "2026-01-02T03:04:07Z", std::nullopt};
    // The fullest record of the snapshot: it takes the optional parts one after another, so that
    // most of them are written and read with content.
    ExecutionProjection e;
    e.execution_id = ExecutionId("exec-1");
    e.work_id = WorkId("work-1");
    e.admission_id = AdmissionId("adm-1");
    e.runtime_binding_id = RuntimeBindingId("rb-1");
    e.correlation_id = CorrelationId("corr-1");
    e.execution_mode = ExecutionMode::ManualHandoff;
    e.state = ExecutionState::Exited;
    e.process_id = 4711;
    // Negative, so the exit code has to be read and written as a signed number.
    e.exit_code = -1;
    e.validation = ValidationDisposition::Passed;
    e.evidence_references = {"evidence-1"};
    e.executor_binding = executor_binding();
    e.executor_call.call_state = ExecutorCallState::Succeeded;
    e.executor_call.authorized_calls = 1;
    e.executor_call.failure_code = ExecutorFailureCode::Timeout;
    // Free-form JSON with nesting, a negative number, a fraction, a flag and a null. The key "out"
    // stands before "in", so sorting the members would alter the text.
    e.usage_metadata = test_support::parse_or_die(R"({"tokens":{"out":2,"in":1},"list":[1,-2,2.5,null,true]})");
    e.review = ExecutorReviewRecord{ExecutorReviewDecision::AcceptForReceipt, "reviewer", "t", false};
    // The inner braces fill nested records purely by position, so the groups must follow the
    // declaration order of the envelope. The ids in them are those of the admission, the execution
    // and the work in this snapshot.
    e.agent_handoff = AgentHandoffEnvelope{
        "vandr.agent-handoff.v1", "work-1", {"intent-1", "v1", "sha256:in"}, {"summary", "sha256:scope"},
        {"adm-1", "rb-1", "exec-1", "corr-1", false, true},
        {"runtime-1", headless::registry::HeadlessRuntimeType::AgentHandoffRuntime, "p", "b", "a", "1"},
        {"VANDR_ENGINE_RUST", "ad-1", "pd-1", "approval-1"}, "PROPOSE", {"PATCH", "contract-1"},
        {true, true, "VANDR_ENGINE_RUST", "VANDR_ENGINE_RUST", false}, "sha256:packet"};
    // Its second value, "sha256:packet", is the last value of the envelope above and ties the
    // return to that handoff. The optionals are partly left empty, and one JSON field is a default
    // value while the next is an object.
    e.agent_handoff_return = AgentHandoffReturnEnvelope{
        "vandr.agent-handoff-return.v1", "sha256:packet", "work-1", "intent-1", "exec-1", "runtime-1", "rb-1", "b",
        "corr-1", "COMPLETED", std::nullopt, "PATCH", "done", "sha256:result", std::nullopt, json::Value(),
        test_support::parse_or_die(R"({"b":1,"a":2})"), 120, std::nullopt, "t", false, "sha256:return"};
    e.execution_intelligence_composition = ExecutionIntelligenceRuntimeComposition{
        "v1", "bind-1", "runtime-1", "sha256:req",
        {RuntimeExecutionIntelligenceAsset{ExecutionIntelligenceObjectType::Capsule, "capsule-1", "1",
                                           ExecutionIntelligenceEffect::BoundedContext}}};
    // Repeats the binding id and "sha256:req" from the composition above, so the two records
    // belong together.
    e.execution_intelligence_consumption = ExecutionIntelligenceConsumption{
        "v1", "bind-1", "sha256:req", ExecutionIntelligenceConsumptionStatus::Degraded, {}};
    e.executable_pack_payload = payload();
    RuntimeNeutralExecutionPlan plan;
    plan.schema_version = "v1";
    plan.work_id = "work-1";
    plan.pattern_ref = ref("pattern-1", "1");
    plan.semantic_polarity = SemanticPolarity::Prohibited;
    plan.semantic_constraints = {SemanticConstraint::NoExecution};
    plan.output_contract = PackOutputContract{"REPORT", "strict", PackGenerationBudget{65535, "TRUNCATE"}};
    // Follows the chain of reuse: the pack from user_pack(), the distillation and work it came
    // from, and the id of the decision in reuse_decision().
    plan.user_pack_binding = UserPackExecutionBinding{ref("user-pack-1", "1"), "sha256:u", "distillation-1", "work-0",
                                                      "decision-1"};
    e.runtime_neutral_execution_plan = plan;
    ExecutionIntelligenceConsumptionRecord consumption;
    consumption.schema_version = "v1";
    consumption.index_ref = ref("index-1", "1");
    consumption.distillation_id = "distillation-1";
    e.execution_intelligence_consumption_record = consumption;
    e.local_source_review_request = LocalSourceReviewRequestBinding{
        "vandr.local-source-review-request-binding.v1", "sha256:pack", "sha256:in", {material()}};
    e.reuse_decision = reuse_decision();
    e.created_at = "2026-01-02T03:04:08Z";
    e.started_at = "2026-01-02T03:04:09Z";
    // The execution is stored only now, when all its parts are set; a later change to e would not
    // show in the snapshot.
    s.executions["exec-1"] = e;
    s.receipts["receipt-1"] = receipt();
    ClosureRecord accepted = closure();
    accepted.disposition = ClosureDisposition::Closed;
    accepted.human_acceptance = HumanAcceptanceRecord{"acceptance-1", HumanAcceptanceDecision::Accept, "user-1", "",
                                                      "looks right", "sha256:result", "t"};
    // One closure lacks the human acceptance and the other has it, so both forms of the optional
    // occur.
    s.closures["closure-1"] = closure();
    s.closures["closure-2"] = accepted;
    // The receipt and the execution list "evidence-1" among their references, and this is the
    // record they point to. The empty array in its content has to come back as an empty array and
    // not vanish.
    s.evidence["evidence-1"] = EvidenceRecord{
        "vandr.evidence.v1", EvidenceId("evidence-1"), 1, EvidenceType::ValidationResult, "requirement-1",
        WorkId("work-1"), ExecutionId("exec-1"), std::nullopt,
        EvidenceProvenance{"producer", "exec-1", "validator", "abc123", "sha256:lineage"},
        EvidenceValidationState::NotTested, test_support::parse_or_die(R"({"checks":[],"ok":true})"),
        "sha256:content", "t", "sha256:record"};
    namespace pa = headless::product_asset;
    // Brings together the execution, the artifact, the receipt and the closure by repeating their
    // ids, and describes the runtime with the same reference as the receipt.
    s.product_assets["asset-1"] = pa::ProductAssetCorrelationRecord{
        "vandr.product-asset-correlation.v1", "work-1", runtime_ref(), "runtime-1", "exec-1",
        pa::ArtifactCorrelation{"artifact-1", "sha256:artifact", "/tmp/report.pdf", 1024},
        ValidationDisposition::Passed, pa::EtsCorrelation{"ets-1", "sha256:c", "sha256:r", "LEGITIMATE"},
        pa::TresmillCorrelation{"asset-1", "revision-1", "op-1", "AVAILABLE"}, "receipt-1", "closure-1",
        pa::FinalReportCorrelation{"FINAL", "receipt-1", "closure-1", ClosureDisposition::Closed, false}, "idem-1",
        "sha256:corr"};
    // The distillation that user_pack() names as its source. Apart from one knowledge candidate
    // only a few fields are set, so most of this large record goes through at its defaults.
    ValidatedWorkDistillation d;
    d.schema_version = "vandr.validated-work-distillation.v1";
    d.distillation_id = "distillation-1";
    d.knowledge_candidates = {DistilledKnowledgeCandidate{
        "v1", "candidate-1", ExecutionIntelligenceObjectType::ReusableKnowledge, "1", "DISTILLED", "work-0", "exec-0",
        "sha256:v", {ref("pattern-1", "1")}, {"evidence-0"}, "PROPOSED", "VALID", "PENDING", "sha256:k"}};
    d.portability = PortabilityClass::WorkspaceBound;
    s.distillations["distillation-1"] = d;
    // Kept in a local because it is needed twice: the stored pack and the index entry below must
    // come from the same value.
    const GovernedUserPack pack = user_pack();
    s.user_packs["user-pack-1"] = pack;
    auto entry = headless::reuse::build_user_pack_index_entry(pack, 1).value();
    // The helper decides the id of the entry, so the key is read from the entry and not written
    // out by hand.
    s.user_pack_index[entry.index_entry_id] = entry;
    s.reuse_decisions["work-1"] = reuse_decision();
    // Records a second work, "work-2", that used the pack distilled from "work-0". The references
    // in the middle all have the same type, so only their position tells the pattern, the method,
    // the base pack and the capsule apart.
    s.reuse_lineages["work-2"] = ValidatedReuseLineage{
        "v1", "lineage-1", "work-2", "exec-2", "consumption-2", "sha256:v2", ref("user-pack-1", "1"), "distillation-1",
        "work-0", "sha256:v0", "consumption-0", ref("pattern-1", "1"), ref("method-1", "1"), ref("base-pack", "4"),
        ref("capsule-1", "1"), "sha256:lineage"};
    s.runtime_pins["agent-1"] = pin();
    // The session behind the plan and the invocation. The one operation it lists,
    // "local.work.prepare", is the operation of that plan.
    s.local_sessions["session-1"] = inv::LocalOperationSession{
        "vandr.local-operation-session.v1", "session-1", "user-1", std::nullopt, "VANDR_GUI",
        {"local.work.prepare"}, 1767225900, false, "LOCAL", "sha256:appliance", 4711, "uid:501"};
    inv::LocalWorkPlan lp;
    lp.schema_version = "vandr.local-work-plan.v1";
    lp.plan_id = "plan-1";
    lp.semantic_intent = semantic_intent();
    lp.principal = "user-1";
    lp.session = "session-1";
    lp.origin = "VANDR_GUI";
    lp.operation_id = "local.work.prepare";
    lp.expected_revision = 7;
    lp.requested_capabilities = {RequestedCapability::ReadSource};
    lp.scope = test_support::parse_or_die(R"({"paths":["src"]})");
    // A plain string, while the scope above is an object: fields holding free JSON take any kind
    // of value, and both kinds are present here.
    lp.rollback = json::Value("NONE");
    // Names the input "staged-1", which has its receipt further down, and the work and intent of
    // this snapshot. The revision 7 in the constraint equals the plan's expected revision.
    lp.source_review = inv::LocalReviewPlanBinding{
        {"staged-1"},
        rs::RuntimeSelectionConstraint{rs::RuntimeSelectionMode::Auto, rs::RuntimeClass::AgentExecutionRuntime,
                                       std::nullopt, rs::FallbackPolicy::AuthorizedEligible,
                                       rs::SelectionScope::ThisWork, "user-1", 7, "default",
                                       rs::BindingSource::AutoSelection, {}},
        std::nullopt, executor_binding(), 30000, "work-1", "intent-1"};
    s.local_plans["plan-1"] = lp;
    // The result is given as std::uint64_t so that the JSON value is made from an unsigned number.
    // It is the same 12 as the projection cursor.
    s.local_invocations["inv-1"] = inv::LocalInvocationRecord{
        "inv-1", "sha256:m", "work-1", "intent-1", "request-1", "corr-1", "user-1", std::string("delegate-1"),
        "VANDR_GUI", "session-1", "plan-1", "local.work.execute", "COMMITTED", json::Value(std::uint64_t{12})};
    s.local_phases["phase-1"] = headless::input_staging::LocalPhaseRecord{
        "phase-1", "STAGE", "sha256:req", invocation(), "COMMITTED", std::nullopt, "DISCARD_STAGED"};
    // Describes the same input as material(), whose staged id is "staged-1", and repeats its
    // digest in the last field.
    s.staged_inputs["staged-1"] = headless::input_staging::StagedInputMaterialReceipt{
        "vandr.staged-input-material-receipt.v1", "staged-1", "set-1", "user-1", "session-1", "local.input.stage",
        material(), "sha256:" + std::string(64, 'a')};
    namespace wa = headless::web_authn;
    wa::ApprovalChallengeRecord approval;
    approval.challenge.protocol = "vandr.builder-approval.webauthn.v1";
    approval.challenge.issued_at = 1767225600;
    approval.challenge.expires_at = 1767225720;
    approval.challenge.provider_calls = 1;
    approval.challenge.decision = "GRANT";
    approval.challenge_value = "challenge-a";
    approval.state = wa::ApprovalChallengeState::Consumed;
    // Lies within the life of the challenge: 100 after issued_at and 20 before expires_at.
    approval.consumed_at = 1767225700;
    s.builder_approval_challenges["challenge-a"] = approval;
    // Only the protocol and the value are set, so this challenge passes through with its defaults,
    // next to the fuller approval challenge above.
    wa::registration::RegistrationChallengeRecord registration;
    registration.challenge.protocol = "vandr.builder-registration.webauthn.v1";
    registration.challenge_value = "challenge-r";
    s.builder_registration_challenges["challenge-r"] = registration;
    wa::registration::BuilderCredentialRecord credential;
    credential.credential_id_sha256 = "credential-1";
    // Raw bytes and not text, so these two fields test how a list of bytes is written and read.
    // Two lengths are used, three and two.
    credential.credential.credential_id = {1, 2, 3};
    credential.credential.public_key_sec1 = {4, 5};
    credential.credential.active = true;
    credential.state = wa::registration::BuilderCredentialState::Revoked;
    credential.revoked_at = 1767225800;
    s.builder_credentials["credential-1"] = credential;
    return s;
}

}  // namespace fixtures
