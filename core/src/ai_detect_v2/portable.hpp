// Portable runtimes inside AI detection: a portable candidate projected into
// an observation discovery accepts, and a user-approved portable binding
// reconciled into a detection binding readiness can follow.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ai_detect_v2/records.hpp"
#include "portable_runtime/contracts.hpp"

namespace ai_detect_v2 {

struct PortableRuntimeEvaluationV2 {
    RuntimeDiscoveryObservationV2 observation;
    AiDetectV2Candidate candidate;
};

std::expected<RuntimeDiscoveryObservationV2, std::string> project_portable_runtime_candidate_v2(
    const portable_runtime::RuntimeDefinition& definition, const portable_runtime::AdapterManifest& adapter,
    const portable_runtime::RuntimeCandidate& candidate, std::uint64_t observed_at_epoch_seconds);

std::expected<PortableRuntimeEvaluationV2, std::string> evaluate_portable_runtime_candidate_v2(
    const portable_runtime::RuntimeDefinition& definition, const portable_runtime::AdapterManifest& adapter,
    const portable_runtime::RuntimeCandidate& candidate, std::uint64_t observed_at_epoch_seconds);

std::expected<AiDetectV2BindingRecord, std::string> reconcile_portable_runtime_binding_v2(
    const portable_runtime::RuntimeDefinition& definition, const std::string& portable_candidate_id,
    AiDetectV2Candidate candidate, const portable_runtime::UserApprovedBindingRecord& binding);

// "+"? digits, seconds or (above ten digits) milliseconds, never 0.
std::expected<std::uint64_t, std::string> parse_portable_timestamp(std::string_view text);

ExternalReferenceV2 runtime_binding_reference(std::string reference_id, std::string source_uri);
std::expected<std::optional<ExternalReferenceV2>, std::string> portable_role_reference(
    std::string_view kind, const std::optional<std::string>& value);

}  // namespace ai_detect_v2
