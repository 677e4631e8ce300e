// The canonical work-state snapshot document (canonical-state.json).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "headless/domain/execution_records.hpp"
#include "headless/input_staging/records.hpp"
#include "headless/product_asset/correlation.hpp"
#include "headless/runtime_pin/agent_runtime_pin.hpp"
#include "headless/service/invocation/records.hpp"
#include "headless/web_authn/registration.hpp"
#include "headless/web_authn/web_authn.hpp"
#include "json/record.hpp"

namespace headless::storage {

inline constexpr std::string_view kCanonicalSnapshotSchema = "vandr.canonical-snapshot.v1";
inline constexpr std::uint32_t kCanonicalStorageVersion = 1;

// Ordered by key, so a walk over the records does not depend on the order in which they were
// added.
template <class T>
using RecordMap = std::map<std::string, T>;

// A default-constructed snapshot is the state before any event: cursor 0 and no records.
struct CanonicalSnapshot {
    std::string schema_version{kCanonicalSnapshotSchema};
    std::uint32_t storage_version = kCanonicalStorageVersion;
    // Sequence of the last event taken in. With 41 here, CommittedSnapshots::publish() accepts as
    // a continuation a run of events that starts at 42.
    std::uint64_t projection_cursor = 0;
    // As long as a SHA-256 hex digest, so the field has the same form before the first event as
    // after it. Compared along with the cursor when a copy is brought up to date: equal cursors
    // with different digests mean different histories.
    std::string last_event_digest = std::string(64, '0');
    RecordMap<domain::IntentRecord> intents;
    RecordMap<domain::WorkProjection> works;
    RecordMap<domain::AdmissionRecord> admissions;
    RecordMap<domain::ApprovalProjection> approvals;
    RecordMap<domain::ExecutionProjection> executions;
    RecordMap<domain::ReceiptRecord> receipts;
    RecordMap<domain::ClosureRecord> closures;
    RecordMap<domain::EvidenceRecord> evidence;
    RecordMap<product_asset::ProductAssetCorrelationRecord> product_assets;
    RecordMap<domain::ValidatedWorkDistillation> distillations;
    RecordMap<domain::GovernedUserPack> user_packs;
    RecordMap<domain::UserPackIndexEntry> user_pack_index;
    RecordMap<domain::ReuseDecisionRecord> reuse_decisions;
    RecordMap<domain::ValidatedReuseLineage> reuse_lineages;
    RecordMap<runtime_pin::AgentRuntimePin> runtime_pins;
    RecordMap<service::invocation::LocalOperationSession> local_sessions;
    RecordMap<service::invocation::LocalWorkPlan> local_plans;
    RecordMap<service::invocation::LocalInvocationRecord> local_invocations;
    RecordMap<input_staging::LocalPhaseRecord> local_phases;
    RecordMap<input_staging::StagedInputMaterialReceipt> staged_inputs;
    // Keyed by challenge_value; a consumed challenge stays, which blocks a second issue.
    RecordMap<web_authn::ApprovalChallengeRecord> builder_approval_challenges;
    RecordMap<web_authn::registration::RegistrationChallengeRecord> builder_registration_challenges;
    // Keyed by the prefixed SHA-256 of the credential id; revoked credentials stay too.
    RecordMap<web_authn::registration::BuilderCredentialRecord> builder_credentials;
};

JSON_RECORD(CanonicalSnapshot);

}  // namespace headless::storage
