/*
 * Turns an onboarding draft into a digest-sealed registration candidate and wraps each outcome in
 * an envelope. Control runs in layers: prepare calls validate, which calls normalize, which calls
 * discover, and validate finishes by running apply_mapping on the fixture's response. No state is
 * kept between calls, so each step loads the policy and inspects the source again when it needs
 * them. The first failed check ends a run, so the order of the checks decides which status and
 * reason a caller sees. operate picks the step for an operation, and operate_bytes adds parsing
 * and a refusal text.
 */
#include "integration_helper/r2/stages.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "headless/util/util.hpp"

namespace integration_helper::r2 {

// CandidateRecord holds what is sealed, and PreparedCandidate keeps the digest beside it. The
// digest must stay outside the record, since it is computed over the whole record.
JSON_RECORD_DEF(CapabilityDescriptor, json::Unknown::Refuse, JSON_F(definition), JSON_F(capability_revision),
                JSON_F(capability_type), JSON_F(protocol_id), JSON_F(protocol_revision), JSON_F(input_contract),
                JSON_F(output_contract), JSON_F(supported_actions), JSON_F(required_permissions),
                JSON_F(evidence_capabilities), JSON_F(failure_semantics), JSON_F(offline_behavior),
                JSON_F(revocation_contract), JSON_F(retirement_contract), JSON_F(provenance_digest),
                JSON_F(policy_digest))
JSON_RECORD_DEF(ValidationResult, json::Unknown::Refuse, JSON_F(status), JSON_F(reason), JSON_F(stage), JSON_F(scope),
                JSON_F(input_digest), JSON_F(response_digest), JSON_F(mapped_output_digest),
                JSON_F(mapping_validation_status), JSON_F(checks))
JSON_RECORD_DEF(CandidateRecord, json::Unknown::Refuse, JSON_F(descriptor), JSON_F(mapping), JSON_F(validation))
JSON_RECORD_DEF(PreparedCandidate, json::Unknown::Refuse, JSON_F(record), JSON_F(candidate_digest_sha256))

namespace {

// Inclusive limit that apply_mapping applies before it walks the entries: 64 mappings pass and 65
// are refused.
constexpr std::size_t MAX_FIELD_MAPPINGS = 64;
// Counted in bytes, not characters, so text with multi-byte characters reaches the limit sooner. A
// value of exactly 4096 bytes still matches.
constexpr std::size_t MAX_STRING_VALUE_BYTES = 4096;

std::unexpected<Failure> fail(Status s, Reason r) { return std::unexpected(Failure{s, r}); }

// Only two input errors keep a reason of their own; the rest collapse into SchemaIncompatible.
// operate_bytes recovers the detailed message by inspecting the source again.
Failure translate(const r2_input::InputError& e) {
    switch (e.code) {
        case r2_input::InputErrorCode::SecretName: return {Status::Denied, Reason::SecretValuePersistenceAttempt};
        case r2_input::InputErrorCode::ProtocolRevision: return {Status::Denied, Reason::ProtocolRevisionMismatch};
        default: return {Status::Denied, Reason::SchemaIncompatible};
    }
}

// std::includes needs both ranges sorted the same way, which std::set guarantees. An empty part is
// included in any set, so a contract that requires no permissions is met by a fixture that grants
// none.
bool includes(const std::set<std::string>& whole, const std::set<std::string>& part) {
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

bool matches_type(const json::Value& v, PrimitiveType t) {
    switch (t) {
        case PrimitiveType::String: return v.is_string() && v.as_string().size() <= MAX_STRING_VALUE_BYTES;
        // Judged by the kind the value is stored as, signed or unsigned, not by whether the number
        // happens to be whole.
        case PrimitiveType::Integer: return v.kind() == json::Value::Kind::UInt || v.kind() == json::Value::Kind::Int;
        case PrimitiveType::Number: return v.is_number();
        case PrimitiveType::Boolean: return v.is_bool();
    }
    // Reached only by a type value outside the cases above, which then matches nothing.
    return false;
}

// An optional sign, then one or more ASCII digits, within signed 64 bits.
std::optional<std::int64_t> parse_integer_text(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign or an empty text leaves no digits and is refused here, as are spaces, decimal
    // points and a second sign.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // std::from_chars accepts a leading minus but not a plus, so the text is rebuilt without the
    // plus: "+42" becomes "42" and "-7" stays "-7". Leading zeros are harmless, so "007" gives 7.
    std::string normalized = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
    // Catches overflow: "9223372036854775807" is the largest text accepted, and one more gives
    // result_out_of_range and no value.
    if (ec != std::errc() || ptr != normalized.data() + normalized.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string sha256_text(std::string_view bytes) { return headless::util::sha256_hex(bytes); }

R2Result<Policy> load_onboarding_policy() {
    auto root = json::from_bytes<policy::Root>(enterprise_binding::enterprise_binding_policy_text());
    if (!root) return fail(Status::Denied, Reason::ContractIncompatible);
    auto& p = root->integration_onboarding;
    // A policy that parses is still refused unless its schema, owner and scope are exactly the
    // ones this code works with.
    if (p.schema_version != ENVELOPE_SCHEMA || p.canonical_owner != "VANDR_ENGINE_RUST" || p.scope != SANDBOX_SCOPE)
        return fail(Status::Denied, Reason::ContractIncompatible);
    // p is a reference into the local root, so without the explicit move the policy would be
    // copied.
    return std::move(p);
}

namespace {
// Completes a sentence that ends in "is", so it must keep reading on from there. It must also
// agree with what r2_input::safe_identifier accepts, since that function makes the decision and
// this is only its wording.
constexpr std::string_view kIdentifierRule =
    "outside the identifier grammar (1 to 128 ASCII letters, digits and - . / : _, the first a letter or digit)";
}  // namespace

// Reports the first fault only, with the revision before the identifiers and those in array order.
// normalize uses just the presence of a text, while operate_bytes passes the words on.
std::optional<std::string> definition_identity_fault(const IntegrationDefinition& d) {
    if (d.revision == 0) return "`revision` of the definition must not be 0";
    // The array points into d instead of copying the strings, so it must not outlive the call.
    const std::pair<std::string_view, const std::string*> identifiers[] = {
        {"integration_id", &d.integration_id}, {"source_system", &d.source_system},
        {"capability_id", &d.capability_id},   {"contract_id", &d.contract_id},
        {"contract_revision", &d.contract_revision}, {"operation_id", &d.operation_id}};
    for (const auto& [name, value] : identifiers)
        if (!r2_input::safe_identifier(*value))
            return "`" + std::string(name) + "` of the definition is " + std::string(kIdentifierRule);
    return std::nullopt;
}

std::optional<std::string> request_identifier_fault(const OnboardingRequest& request) {
    for (const auto& [name, value] : {std::pair<std::string_view, const std::string*>{"request_id", &request.request_id},
                                      {"correlation_id", &request.correlation_id}})
        if (!r2_input::safe_identifier(*value)) return "`" + std::string(name) + "` is " + std::string(kIdentifierRule);
    return std::nullopt;
}

R2Result<r2_input::SourceFacts> discover(const Draft& draft) {
    auto facts = r2_input::inspect_document(draft.source);
    if (!facts) return std::unexpected(translate(facts.error()));
    return std::move(*facts);
}

// Checks run from the source document to the policy, then the definition's identity, its contract,
// its adapter and its operation. A draft with several faults reports the earliest, so moving a
// check changes the answers callers get. The descriptor is filled only after all of them pass.
R2Result<CapabilityDescriptor> normalize(const Draft& draft) {
    auto facts = discover(draft);
    if (!facts) return std::unexpected(facts.error());
    auto policy = load_onboarding_policy();
    if (!policy) return std::unexpected(policy.error());
    const auto& d = draft.definition;
    if (definition_identity_fault(d)) return fail(Status::Denied, Reason::InvalidRequest);
    // Looked up by id alone, with the revision compared afterwards, so the first entry with that
    // id decides. The adapter lookup below instead needs id and revision to match together.
    auto contract = std::find_if(policy->contracts.begin(), policy->contracts.end(),
                                 [&](const Contract& c) { return c.contract_id == d.contract_id; });
    if (contract == policy->contracts.end() || contract->revision != d.contract_revision)
        return fail(Status::Denied, Reason::ContractIncompatible);
    // The contract exists but the definition declares another capability or type for it, hence
    // Conflict where an unknown contract is Denied.
    if (contract->capability_id != d.capability_id || contract->integration_type != d.integration_type)
        return fail(Status::Conflict, Reason::CapabilityDeclarationMismatch);
    auto adapter = std::find_if(policy->adapters.begin(), policy->adapters.end(), [&](const Adapter& a) {
        return a.adapter_id == d.adapter_id && a.revision == d.adapter_revision;
    });
    // The adapter has to speak the protocol found in the source document, not merely one the draft
    // names.
    if (adapter == policy->adapters.end() || adapter->protocol_id != facts->protocol_id)
        return fail(Status::Denied, Reason::AdapterMismatch);
    if (adapter->protocol_revision != facts->protocol_revision)
        return fail(Status::Denied, Reason::ProtocolRevisionMismatch);
    auto op = facts->operations.find(d.operation_id);
    if (op == facts->operations.end()) return fail(Status::Conflict, Reason::CapabilityDeclarationMismatch);

    CapabilityDescriptor c;
    c.definition = d;
    c.capability_revision = contract->revision;
    c.capability_type = "READ_ONLY_DATA_ACCESS";
    c.protocol_id = facts->protocol_id;
    c.protocol_revision = facts->protocol_revision;
    // The input contract comes from the source document's operation, while the output contract
    // comes from the policy. apply_mapping later bridges the operation's output schema to that
    // policy contract.
    c.input_contract = op->second.input_schema;
    c.output_contract = contract->output_fields;
    c.supported_actions = {contract->action};
    c.required_permissions = contract->required_permissions;
    c.evidence_capabilities = policy->required_evidence;
    c.failure_semantics = policy->failure_semantics;
    c.offline_behavior = policy->offline_behavior;
    c.revocation_contract = policy->revocation_contract;
    c.retirement_contract = policy->retirement_contract;
    c.provenance_digest = facts->source_digest_sha256;
    // Ties the descriptor to the policy it was built under; verify_candidate compares this digest
    // with that of the policy loaded at that time.
    c.policy_digest = canonical_digest(*policy);
    return c;
}

// Checks the mapping and the response completely, and returns the object only if every contract
// field was filled. For example, take source fields id (String, required) and note (String), a
// contract with id as Integer, and a response of id "42". One non-Identity mapping from id to id
// gives id 42, provided optional_unmapped_fields is exactly note.
R2Result<json::Object> apply_mapping(const IntegrationMapping& mapping, const r2_input::ObjectSchema& output_schema,
                                     const std::map<std::string, PrimitiveType>& output_contract,
                                     const std::map<std::string, json::Value>& response,
                                     std::string_view contract_revision) {
    constexpr auto invalid = Reason::InvalidMapping;
    auto policy = load_onboarding_policy();
    if (!policy) return std::unexpected(policy.error());
    // Runs before the staleness test below, so a transform the policy does not list is Denied even
    // when the mapping is also out of date.
    for (const auto& fm : mapping.field_mappings)
        if (std::find(policy->transforms.begin(), policy->transforms.end(), fm.transform) == policy->transforms.end())
            return fail(Status::Denied, invalid);
    // The mapping records the digest of the schema and the contract revision it was written for.
    // If either has moved on, the mapping may still be sound but has to be validated again, so
    // this is not a denial.
    if (canonical_digest(output_schema) != mapping.source_schema_digest ||
        mapping.target_contract_revision != contract_revision)
        return fail(Status::RequiresRevalidation, Reason::RequiresRevalidation);
    if (mapping.revision == 0 || !r2_input::safe_identifier(mapping.mapping_id) || mapping.field_mappings.empty() ||
        mapping.field_mappings.size() > MAX_FIELD_MAPPINGS)
        return fail(Status::Denied, invalid);
    const auto& props = output_schema.properties.items;
    // Presence is checked before types, so a missing required field is reported ahead of a
    // malformed one.
    for (const auto& name : output_schema.required)
        if (!response.contains(name)) return fail(Status::Denied, Reason::RequiredFieldMissing);
    // A response field the schema does not know is refused, not ignored. After this loop each
    // value has the type its schema property declares, which the Identity branch relies on.
    for (const auto& [name, value] : response) {
        auto p = props.find(name);
        if (p == props.end()) return fail(Status::Denied, Reason::MalformedResponse);
        if (!matches_type(value, p->second.type)) return fail(Status::Denied, Reason::SchemaIncompatible);
    }
    json::Object out;
    std::set<std::string> sources, targets;
    for (const auto& fm : mapping.field_mappings) {
        auto src = props.find(fm.source);
        auto dst = output_contract.find(fm.target);
        if (src == props.end() || dst == output_contract.end()) return fail(Status::Denied, invalid);
        // insert reports false for a name already present, so a source may feed only one target
        // and a target may be filled only once.
        if (!sources.insert(fm.source).second || !targets.insert(fm.target).second)
            return fail(Status::Denied, invalid);
        auto value = response.find(fm.source);
        // An optional source field may be absent from the response only while it is unmapped; once
        // mapped, its target could not be filled.
        if (value == response.end()) return fail(Status::Denied, Reason::RequiredFieldMissing);
        if (fm.transform == Transform::Identity) {
            if (src->second.type != dst->second) return fail(Status::Denied, invalid);
            out.insert_or_assign(fm.target, value->second);
        } else {
            // Every transform other than Identity lands here and is treated as text to integer, so
            // a new transform needs a branch of its own.
            if (src->second.type != PrimitiveType::String || dst->second != PrimitiveType::Integer ||
                !value->second.is_string())
                return fail(Status::Denied, invalid);
            auto n = parse_integer_text(value->second.as_string());
            if (!n) return fail(Status::Denied, invalid);
            out.insert_or_assign(fm.target, json::Value(*n));
        }
    }
    std::set<std::string> contract_fields;
    for (const auto& [name, _] : output_contract) contract_fields.insert(name);
    // Each target was found in the contract above, so the two sets can differ only when a contract
    // field was left unfilled.
    if (targets != contract_fields) return fail(Status::Denied, Reason::RequiredFieldMissing);
    std::set<std::string> unmapped;
    for (const auto& [name, _] : props)
        if (!sources.contains(name)) unmapped.insert(name);
    // The sets must be equal, which works both ways: a source field left out without being
    // declared is refused, and so is a declared name that is mapped or not in the schema.
    if (unmapped != mapping.optional_unmapped_fields) return fail(Status::Denied, invalid);
    // Declaring a field as unmapped does not excuse it if the schema requires it.
    for (const auto& name : output_schema.required)
        if (unmapped.contains(name)) return fail(Status::Denied, invalid);
    return out;
}

// Builds its report as it goes. The checks list grows only after a group of checks has passed, so
// on failure its last entry shows how far the draft got, and the stage keeps its default of
// Normalized.
ValidationResult validate(const Draft& draft, const Store* store) {
    ValidationResult r;
    r.scope = SANDBOX_SCOPE;
    r.input_digest = canonical_digest(draft);
    // Captures the report by reference and returns a copy, so checks and digests recorded before
    // the failure stay in the result.
    auto stop = [&](Status s, Reason why) {
        r.status = s;
        r.reason = why;
        return r;
    };
    auto normalized = normalize(draft);
    if (!normalized) return stop(normalized.error().status, normalized.error().reason);
    r.checks.emplace_back("schema_contract_adapter_protocol");
    auto policy = load_onboarding_policy();
    if (!policy) return stop(policy.error().status, policy.error().reason);
    const auto& d = draft.definition;
    const auto& f = draft.fixture;
    // Definition and fixture are compared with the policy separately, so agreeing with each other
    // is not enough.
    if (f.scope != policy->scope || d.data_boundary != policy->data_boundary ||
        f.data_boundary != policy->data_boundary)
        return stop(Status::Denied, Reason::DataBoundaryViolation);
    const auto& actions = normalized->supported_actions;
    if (d.execution_boundary != policy->execution_boundary ||
        std::find(actions.begin(), actions.end(), f.action) == actions.end())
        return stop(Status::Denied, Reason::ForbiddenAction);
    r.checks.emplace_back("data_execution_boundary");
    if (!f.implemented) return stop(Status::RequiresImplementation, Reason::RequiresImplementation);
    if (f.observation_status == Status::Unavailable) return stop(Status::Unavailable, Reason::EndpointUnavailable);
    // Any other status that is not Passed is handed on as the fixture gave it, with no specific
    // reason.
    if (f.observation_status != Status::Passed) return stop(f.observation_status, Reason::Unknown);
    // Extra grants are accepted; only a missing required permission fails.
    if (!includes(f.granted_permissions, normalized->required_permissions))
        return stop(Status::Denied, Reason::PermissionInsufficient);
    r.checks.emplace_back("bounded_fixture_permission");
    if (!includes(f.evidence_capabilities, policy->required_evidence))
        return stop(Status::Denied, Reason::EvidenceCapabilityInsufficient);
    // A draft with a credential requirement does not get past this block. Without a reference id
    // or a store it is CredentialMissing, a failed lookup keeps its own status and reason, and
    // even a resolved reference ends as Unavailable, because finding a reference does not prove
    // that the credential can be used.
    if (!d.credential_requirements.empty()) {
        const auto& req = d.credential_requirements.front();
        if (req.reference_id.empty() || !store) return stop(Status::Denied, Reason::CredentialMissing);
        auto resolved = store->resolve_integration_credential_reference(req.reference_id, req.source_class);
        if (!resolved) return stop(resolved.error().status, resolved.error().reason);
        return stop(Status::Unavailable, Reason::CredentialAvailabilityUnproven);
    }
    r.checks.emplace_back("credential_requirement");
    // Inspected again because the descriptor carries the operation's input schema but not its
    // output schema.
    auto facts = discover(draft);
    if (!facts) return stop(facts.error().status, facts.error().reason);
    // at cannot miss here, since normalize already found this operation in the same source.
    const auto& op = facts->operations.at(d.operation_id);
    auto mapped = apply_mapping(draft.mapping, op.output_schema, normalized->output_contract, f.response.items,
                                d.contract_revision);
    if (!mapped) return stop(mapped.error().status, mapped.error().reason);
    r.checks.emplace_back("mapping_fixture_evidence");
    r.status = Status::Passed;
    r.reason = Reason::None;
    r.stage = LifecycleStage::Validated;
    r.response_digest = canonical_digest(f.response);
    // Moves the mapped object out, so mapped must not be read after this line.
    r.mapped_output_digest = sha256_text(json::Value(std::move(*mapped)).to_compact());
    r.mapping_validation_status = Status::Passed;
    return r;
}

R2Result<void> verify_candidate(const PreparedCandidate& c) {
    const auto& v = c.record.validation;
    // Recomputes the digest over the whole record, so a change to the descriptor, mapping or
    // validation after prepare shows up as a mismatch.
    if (canonical_digest(c.record) != c.candidate_digest_sha256 || v.status != Status::Passed ||
        v.stage != LifecycleStage::Validated || v.scope != SANDBOX_SCOPE)
        return fail(Status::RequiresRevalidation, Reason::RequiresRevalidation);
    auto policy = load_onboarding_policy();
    if (!policy) return std::unexpected(policy.error());
    // An intact candidate still goes stale when the policy has changed since it was prepared.
    if (canonical_digest(*policy) != c.record.descriptor.policy_digest)
        return fail(Status::RequiresRevalidation, Reason::RequiresRevalidation);
    return {};
}

R2Result<PreparedCandidate> prepare(const Draft& draft, const Store* store) {
    auto report = validate(draft, store);
    if (report.status != Status::Passed) return fail(report.status, report.reason);
    // The validation report does not carry the descriptor, so it is built again from the same
    // draft.
    auto normalized = normalize(draft);
    if (!normalized) return std::unexpected(normalized.error());
    PreparedCandidate p;
    p.record = CandidateRecord{std::move(*normalized), draft.mapping, std::move(report)};
    // Taken once the record is complete; a later change to p.record would make verify_candidate
    // refuse it.
    p.candidate_digest_sha256 = canonical_digest(p.record);
    if (auto ok = verify_candidate(p); !ok) return std::unexpected(ok.error());
    return p;
}

namespace {

Envelope fresh_envelope(Operation operation) {
    Envelope e;
    e.schema_version = ENVELOPE_SCHEMA;
    e.operation = operation;
    e.product_revision = PRODUCT_REVISION;
    e.scope = SANDBOX_SCOPE;
    return e;
}

// A record that cannot be converted yields a default Value instead of an error, so the envelope
// still reports success.
template <class T>
json::Value value_of(const T& record) {
    auto v = json::to_value(record);
    return v ? std::move(*v) : json::Value();
}

}  // namespace

// Derived from the fault text so that the yes or no and the wording cannot disagree.
bool request_identifiers_valid(const OnboardingRequest& request) { return !request_identifier_fault(request); }

Envelope operate(Operation operation, const OnboardingRequest& request) {
    auto e = fresh_envelope(operation);
    const bool ids_ok = request_identifiers_valid(request);
    // Each identifier is judged by itself, so a good one is still echoed for tracing while a bad
    // one is replaced and never repeated. With request_id "req-1" and correlation_id "a b", the
    // envelope carries "req-1" and "INVALID_REQUEST".
    e.request_id = r2_input::safe_identifier(request.request_id) ? request.request_id : "INVALID_REQUEST";
    e.correlation_id = r2_input::safe_identifier(request.correlation_id) ? request.correlation_id : "INVALID_REQUEST";
    if (!ids_ok) {
        e.status = Status::Denied;
        e.reason = Reason::InvalidRequest;
        return e;
    }
    const auto& draft = request.draft;
    json::Value result;
    LifecycleStage stage = LifecycleStage::Discovered;
    std::optional<std::string> candidate_digest;
    std::optional<Failure> failure;
    switch (operation) {
        case Operation::Discover: {
            auto facts = discover(draft);
            if (!facts) failure = facts.error();
            else result = value_of(*facts);
            stage = LifecycleStage::Discovered;
            break;
        }
        case Operation::Normalize: {
            auto c = normalize(draft);
            if (!c) failure = c.error();
            else result = value_of(*c);
            stage = LifecycleStage::Normalized;
            break;
        }
        case Operation::Validate: {
            // Called without a store, as is prepare below, so through operate a draft with a
            // credential requirement ends in CredentialMissing at best.
            auto report = validate(draft);
            if (report.status != Status::Passed) failure = Failure{report.status, report.reason};
            else result = value_of(report);
            stage = LifecycleStage::Validated;
            break;
        }
        // All three prepare the candidate afresh from the request. A status query therefore
        // reports what this draft yields now, not a stored record.
        case Operation::Prepare:
        case Operation::GetCandidateStatus:
        case Operation::SubmitRegistrationCandidate: {
            auto p = prepare(draft);
            if (!p) {
                failure = p.error();
            } else {
                candidate_digest = p->candidate_digest_sha256;
                result = value_of(*p);
            }
            stage = LifecycleStage::RegistrationCandidate;
            break;
        }
    }
    // Returns before the stage, integration and result are set, so a refused envelope carries only
    // its identifiers, status and reason beyond the fresh fields.
    if (failure) {
        e.status = failure->status;
        e.reason = failure->reason;
        return e;
    }
    e.status = Status::Passed;
    e.reason = Reason::None;
    e.lifecycle_stage = stage;
    e.integration_id = draft.definition.integration_id;
    e.integration_revision = draft.definition.revision;
    e.result = std::move(result);
    // The same digest that validate stores as input_digest, so an envelope can be matched to a
    // validation report of the same draft.
    e.evidence_references = {"sha256:" + canonical_digest(draft)};
    if (stage == LifecycleStage::RegistrationCandidate) {
        e.candidate_digest_sha256 = candidate_digest;
        e.requires_engine_decision = true;
        e.next_required_actions = {"SUBMIT_TO_EXISTING_CANONICAL_BINDING_OWNER"};
    }
    // Must follow the Passed assignment above, which it overrides. The envelope keeps its result
    // and candidate digest, but submission ends by asking for a human decision.
    if (operation == Operation::SubmitRegistrationCandidate) {
        e.status = Status::RequiresAuthority;
        e.reason = Reason::RequiresAuthority;
        e.requires_human_action = true;
    }
    return e;
}

Envelope operate_bytes(Operation operation, std::string_view bytes, std::string* refusal) {
    auto request = read_onboarding_request_explained(bytes);
    if (!request) {
        if (refusal) *refusal = std::move(request.error());
        // Nothing could be read from the bytes, so there are no identifiers to echo and fixed
        // words stand in their place.
        auto e = fresh_envelope(operation);
        e.request_id = "UNAVAILABLE";
        e.correlation_id = "UNAVAILABLE";
        e.status = Status::Denied;
        e.reason = Reason::InvalidRequest;
        return e;
    }
    auto e = operate(operation, *request);
    // A submission that ends in RequiresAuthority goes on past this line, but its source has
    // already been accepted, so refusal stays untouched.
    if (!refusal || e.status == Status::Passed) return e;
    // The other refusals whose reason names no member: the request's own
    // identifiers, the definition's identity, and the source document, which
    // every operation inspects first.
    if (e.reason == Reason::InvalidRequest)
        *refusal = request_identifier_fault(*request).value_or(
            definition_identity_fault(request->draft.definition).value_or(std::string()));
    else if (auto facts = r2_input::inspect_document(request->draft.source); !facts)
        *refusal = std::move(facts.error().message);
    return e;
}

namespace {
// Keeps only the status and reason of an envelope that did not pass; its identifiers are dropped.
R2Result<Envelope> passed_or_failure(Envelope e) {
    if (e.status != Status::Passed) return std::unexpected(Failure{e.status, e.reason});
    return e;
}
}  // namespace

R2Result<Envelope> discover_operation(const OnboardingRequest& r) {
    return passed_or_failure(operate(Operation::Discover, r));
}
R2Result<Envelope> normalize_operation(const OnboardingRequest& r) {
    return passed_or_failure(operate(Operation::Normalize, r));
}
R2Result<Envelope> validate_operation(const OnboardingRequest& r) {
    return passed_or_failure(operate(Operation::Validate, r));
}
R2Result<Envelope> prepare_operation(const OnboardingRequest& r) {
    return passed_or_failure(operate(Operation::Prepare, r));
}
// Does the same work as prepare_operation; the envelopes differ in the operation they name.
R2Result<Envelope> status_operation(const OnboardingRequest& r) {
    return passed_or_failure(operate(Operation::GetCandidateStatus, r));
}

}  // namespace integration_helper::r2
