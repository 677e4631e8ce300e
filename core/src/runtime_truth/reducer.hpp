// The one place where runtime events change runtime truth: each event is
// checked, applied, the revision counted up and the snapshot sealed again.
#pragma once

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "runtime_truth/records.hpp"

namespace runtime_truth {

struct RuntimeRegistered {
    RuntimeTruthRecord record;
    std::string observed_at;
};
struct DiscoveryObserved {
    std::string runtime_id, observed_at, discovery_state, installation_state;
    std::vector<std::string> evidence_references;
};
struct BindingObserved {
    std::string runtime_id, observed_at, binding_state, authorization_state, readiness_state;
    std::vector<std::string> evidence_references;
};
// Also the fields of ResultEnvelopeProven; the two are applied alike.
struct ExecutionProven {
    std::string runtime_id, observed_at, result_digest_sha256;
    std::vector<std::string> evidence_references;
    std::string authorization_state, readiness_state;
};
struct ExecutionFailed {
    std::string runtime_id, observed_at, failure_reason;
    std::vector<std::string> evidence_references;
    std::string authorization_state, readiness_state;
};
struct EvidenceBindingObserved {
    std::string runtime_id, observed_at;
    std::vector<std::string> evidence_references;
};
struct ResultEnvelopeProven : ExecutionProven {};
struct SnapshotRestored {
    std::string restored_at;
};

using RuntimeTruthEvent = std::variant<RuntimeRegistered, DiscoveryObserved, BindingObserved, ExecutionProven,
                                       ExecutionFailed, EvidenceBindingObserved, ResultEnvelopeProven,
                                       SnapshotRestored>;

struct RuntimeTruthReducer {
    // The new sealed snapshot, or the first failed check; the input is consumed either way.
    static std::expected<CanonicalRuntimeTruthSnapshot, std::string> apply(CanonicalRuntimeTruthSnapshot snapshot,
                                                                           RuntimeTruthEvent event);
};

}  // namespace runtime_truth
