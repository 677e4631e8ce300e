// What is known and proven about each AI runtime, in ten state dimensions,
// and the sealed snapshot that holds every runtime's record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace runtime_truth {

inline constexpr std::string_view SNAPSHOT_SCHEMA = "zelk.vandr_engine.canonical_runtime_truth.v1";

struct RuntimeDerivedStatus {
    std::string label;
    std::string tone;
    std::string group;
    std::string reason;
    friend bool operator==(const RuntimeDerivedStatus&, const RuntimeDerivedStatus&) = default;
};
JSON_RECORD(RuntimeDerivedStatus);

struct RuntimeTruthRecord {
    std::string runtime_id;
    std::vector<std::string> aliases;
    std::string runtime_type;
    std::string support_state;
    std::string registry_state;
    std::string discovery_state;
    std::string installation_state;
    std::string binding_state;
    std::string authorization_state;
    std::string readiness_state;
    std::string execution_state;
    std::string result_recovery_state;
    std::string evidence_binding_state;
    std::optional<std::string> execution_proof_ref;
    std::optional<std::string> result_digest_sha256;
    std::string version;
    std::string binary_or_environment;
    std::string process_state;
    std::string last_observed;
    std::vector<std::string> source_references;
    bool credential_values_recorded = false;
    RuntimeDerivedStatus derived_status;

    // Success, or the code of the first rule the record breaks.
    std::expected<void, std::string> validate() const;
    friend bool operator==(const RuntimeTruthRecord&, const RuntimeTruthRecord&) = default;
};
JSON_RECORD(RuntimeTruthRecord);

// The ten dimensions, in the order validation visits them.
enum class Dimension : std::uint8_t {
    Support, Registry, Discovery, Installation, Binding, Authorization, Readiness, Execution, ResultRecovery,
    EvidenceBinding
};
// Success when `value` is a word of the dimension's vocabulary ("UNKNOWN" included),
// else "RUNTIME_TRUTH_INVALID_<LABEL>_STATE:<value>".
std::expected<void, std::string> check_vocabulary(Dimension dimension, std::string_view value);

struct CanonicalRuntimeTruthSnapshot {
    std::string schema;
    std::string canonical_owner;
    std::uint64_t snapshot_revision = 0;
    std::string snapshot_id;
    std::string snapshot_digest_sha256;
    std::optional<std::string> restored_at;
    std::vector<RuntimeTruthRecord> runtimes;

    std::expected<void, std::string> validate() const;
    // Stores the digest and identifier of the canonical content; unchanged on failure.
    std::expected<void, std::string> seal();
    std::expected<void, std::string> verify_integrity() const;
    // First record whose id or an alias is `identity`.
    const RuntimeTruthRecord* runtime(std::string_view identity) const;
    RuntimeTruthRecord* runtime(std::string_view identity);
    friend bool operator==(const CanonicalRuntimeTruthSnapshot&, const CanonicalRuntimeTruthSnapshot&) = default;
};
JSON_RECORD(CanonicalRuntimeTruthSnapshot);

}  // namespace runtime_truth
