// Local invocation records: header, session, plan and review-plan binding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/executor_records.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/domain/semantic_intent.hpp"
#include "headless/runtime_selection/records.hpp"

namespace headless::service::invocation {

// The header a local request carries; bound_session checks it against the session before a handler
// of local_work.cpp answers from the store.
struct HeadlessInvocation {
    std::string schema_version;
    std::string request_id;
    std::string correlation_id;
    std::string principal;
    std::optional<std::string> delegate;
    std::string origin;
    std::string session;
    std::string operation_id;
    // May lag behind the store's revision but not run ahead of it: at store revision 10, both 3
    // and 10 pass and 11 is refused.
    std::uint64_t expected_revision = {};
    std::string authority_ref;
    // Joined with principal and operation into the invocation key, so a retry repeats it and a new
    // run needs a new one.
    std::string idempotency_key;
    std::uint64_t requested_at = {};
    // Names the prepared plan; local_work_execute refuses a missing or empty one.
    std::optional<std::string> plan_ref;
};
JSON_RECORD(HeadlessInvocation);

struct LocalInvocationRecord {
    std::string key;
    // Digest of the request's content, which tells a retry from a different request under the same
    // key.
    std::string material_digest;
    std::string work_id;
    std::string intent_id;
    std::string request_id;
    std::string correlation_id;
    std::string principal;
    std::optional<std::string> delegate;
    std::string origin;
    std::string session;
    std::string plan_ref;
    std::string operation_id;
    // Reserved until the run's last event, committed from then on.
    std::string state;
    json::Value product_revision;
};
JSON_RECORD(LocalInvocationRecord);

struct LocalReviewPlanBinding {
    std::vector<std::string> staging_receipt_refs;
    headless::runtime_selection::RuntimeSelectionConstraint runtime_selection;
    std::optional<headless::domain::UserPackSelection> user_pack_selection;
    headless::domain::ExecutorBinding executor_binding;
    std::uint64_t response_wait_ms = {};
    std::string work_id;
    std::string intent_id;
};
JSON_RECORD(LocalReviewPlanBinding);

struct LocalOperationSession {
    std::string schema_version;
    std::string session_id;
    std::string principal;
    std::optional<std::string> delegate;
    std::string origin;
    std::vector<std::string> allowed_operations;
    // Epoch seconds, exclusive: a session with 1000 here is refused from second 1000 on.
    std::uint64_t expires_at = {};
    bool revoked = {};
    std::string authority_ceiling;
    std::string appliance_digest;
    std::uint32_t peer_process_id = {};
    std::string os_identity;
};
JSON_RECORD(LocalOperationSession);

struct LocalWorkPlan {
    std::string schema_version;
    std::string plan_id;
    headless::domain::CanonicalSemanticIntentCandidate semantic_intent;
    std::string principal;
    std::optional<std::string> delegate;
    std::string session;
    std::string origin;
    std::string operation_id;
    std::uint64_t expected_revision = {};
    std::string appliance_digest;
    std::uint64_t expires_at = {};
    // Computed with this member blanked and then filled in, so a stored plan can be checked
    // against itself.
    std::string plan_digest;
    bool authority_granted = {};
    std::string raw_intent;
    std::vector<headless::domain::RequestedCapability> requested_capabilities;
    std::string runtime_id;
    std::string authority_ref;
    std::string predicted_admission;
    // In plans made by local_work_prepare it holds request_digest, which execution compares with
    // the stored invocation.
    json::Value scope;
    json::Value evidence_requirements;
    json::Value rollback;
    std::optional<LocalReviewPlanBinding> source_review;
};
JSON_RECORD(LocalWorkPlan);

}  // namespace headless::service::invocation
