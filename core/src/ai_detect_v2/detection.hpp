// Detection of AI runtimes: an observation becomes a candidate with a
// content-derived identifier and a first state; the candidate's observed
// capabilities are then checked against what a piece of work needs; the
// detection policy decides what may be bound, a person binds, and readiness
// re-runs discovery on the latest observation of a bound runtime.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_detect_v2/records.hpp"

namespace ai_detect_v2 {

std::expected<AiDetectV2Candidate, std::string> discover_ai_detect_v2_candidate(
    RuntimeDiscoveryObservationV2 observation);

std::expected<AiDetectV2Candidate, std::string> validate_ai_detect_v2_capabilities(
    AiDetectV2Candidate candidate, const std::vector<std::string>& required_capability_ids);

std::expected<AiDetectV2Candidate, std::string> evaluate_ai_detect_v2_policy(AiDetectV2Candidate candidate);

std::expected<AiDetectV2BindingRecord, std::string> bind_ai_detect_v2_candidate(AiDetectV2Candidate candidate,
                                                                               ExplicitBindingSelectionV2 selection);

std::expected<AiDetectV2ReadinessAssessment, std::string> assess_ai_detect_v2_readiness(
    const AiDetectV2BindingRecord& binding, RuntimeDiscoveryObservationV2 latest, std::uint64_t evaluated_at_epoch_seconds,
    std::uint64_t maximum_age_seconds);

std::expected<void, std::string> validate_external_reference(const ExternalReferenceV2& reference,
                                                             std::string_view expected_kind);
std::expected<void, std::string> validate_binding_reference_set(const BindingReferenceSetV2& references);

// "sha256:" and 64 lower-case hexadecimal digits.
bool is_sha256_digest_text(std::string_view text);

// SHA-256 over the binding's array of eleven values (the leading identifiers, the
// candidate's identity, the references, the approval and the time when given);
// shared with portable reconciliation.
std::expected<std::string, std::string> binding_digest(const std::vector<std::string>& leading, const AiDetectV2Candidate& candidate,
                                                       const std::vector<std::string>& capability_set,
                                                       const BindingReferenceSetV2& references,
                                                       const std::string& approval_reference,
                                                       const std::optional<std::uint64_t>& selected_at);

// The candidate carries what a binding records: its identity fingerprint,
// protocol, runtime class and serving mode.
std::expected<void, std::string> check_bindable_candidate(const AiDetectV2Candidate& candidate);

// The bound record of a checked candidate, its parts moved in, named after
// its binding digest.
AiDetectV2BindingRecord bound_binding_record(AiDetectV2Candidate candidate, std::vector<std::string> capability_set,
                                             BindingReferenceSetV2 references, std::string approval_reference,
                                             std::string policy_registry_id, std::uint64_t selected_at,
                                             std::string digest);

}  // namespace ai_detect_v2
