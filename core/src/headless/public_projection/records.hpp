// The product's public, non-authoritative view: runtime selection and its
// candidates, execution-knowledge and pack counts, distribution, the claim
// ceiling and open blockers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace public_projection {

// The schema_version member of PublicProjection is a plain string and does not take this value by
// default.
inline constexpr std::string_view PUBLIC_PROJECTION_SCHEMA = "vandr.public-projection.v1";

// Each list pairs an enumerator with its JSON spelling and is expanded here for the declaration
// and again in records.cpp for the definition. A list with a single entry, such as this one,
// leaves the field no other named value: a projection cannot call itself anything but a
// non-authoritative view.
#define PUBLIC_PROJECTION_ROLE(X) X(NonAuthorityPublicView, "NON_AUTHORITY_PUBLIC_VIEW")
JSON_ENUM(ProjectionRole, PUBLIC_PROJECTION_ROLE)
#define PUBLIC_CLAIM_CEILING_STATE(X) X(LocalValidatedProductProjection, "LOCAL_VALIDATED_PRODUCT_PROJECTION")
JSON_ENUM(ClaimCeilingState, PUBLIC_CLAIM_CEILING_STATE)
#define PUBLIC_DISTRIBUTION_PROFILE(X) X(LocalRc, "LOCAL_RC")
JSON_ENUM(DistributionProfile, PUBLIC_DISTRIBUTION_PROFILE)
#define PUBLIC_EXTERNAL_AUTHORITY_STATE(X) X(NotInferred, "NOT_INFERRED")
JSON_ENUM(ExternalAuthorityState, PUBLIC_EXTERNAL_AUTHORITY_STATE)
#define PUBLIC_CANDIDATE_FRESHNESS(X) X(Current, "CURRENT") X(Stale, "STALE") X(Unknown, "UNKNOWN")
JSON_ENUM(PublicCandidateFreshness, PUBLIC_CANDIDATE_FRESHNESS)
#define PUBLIC_EXECUTION_KNOWLEDGE_ROLE(X) X(DiscoveryOnly, "DISCOVERY_ONLY")
JSON_ENUM(ExecutionKnowledgeProjectionRole, PUBLIC_EXECUTION_KNOWLEDGE_ROLE)
#define PUBLIC_BLOCKER_SCOPE(X) X(Runtime, "RUNTIME") X(Execution, "EXECUTION") X(Distribution, "DISTRIBUTION")
JSON_ENUM(BlockerScope, PUBLIC_BLOCKER_SCOPE)
#define PUBLIC_RUNTIME_CLASS(X) \
    X(AiModelRuntime, "AI_MODEL_RUNTIME") X(RetrievalKnowledgeRuntime, "RETRIEVAL_KNOWLEDGE_RUNTIME") \
    X(AgentExecutionRuntime, "AGENT_EXECUTION_RUNTIME")
JSON_ENUM(PublicRuntimeClass, PUBLIC_RUNTIME_CLASS)
#define PUBLIC_DISTRIBUTION_CLASS(X) X(Public, "PUBLIC") X(ProductBundled, "PRODUCT_BUNDLED")
JSON_ENUM(PublicDistributionClass, PUBLIC_DISTRIBUTION_CLASS)
#define PUBLIC_RUNTIME_AVAILABILITY(X) X(Available, "AVAILABLE") X(Unavailable, "UNAVAILABLE") X(Degraded, "DEGRADED")
JSON_ENUM(PublicRuntimeAvailability, PUBLIC_RUNTIME_AVAILABILITY)
#define PUBLIC_RUNTIME_SELECTION_MODE(X) X(Auto, "AUTO") X(Prefer, "PREFER") X(Pin, "PIN")
JSON_ENUM(PublicRuntimeSelectionMode, PUBLIC_RUNTIME_SELECTION_MODE)
#define PUBLIC_CANDIDATE_AVAILABILITY(X) X(Available, "AVAILABLE") X(Unavailable, "UNAVAILABLE") X(Unknown, "UNKNOWN")
JSON_ENUM(PublicCandidateAvailability, PUBLIC_CANDIDATE_AVAILABILITY)

struct ProductProjection {
    std::string name;
    std::string authority_label;
    ProjectionRole projection_role{};
};
JSON_RECORD(ProductProjection);

// Mirrors TypedRuntimeReference of the runtime selection module, which
// resolve_public_runtime_selection_request fills from these members in the order they stand here.
struct PublicRuntimeReference {
    std::string runtime_definition_id;
    // Converted by number to the selection module's RuntimeClass, so the entries must keep the
    // same order there and here.
    PublicRuntimeClass runtime_class{};
    std::string provider_id;
    std::string resource_id;
    std::string administrative_boundary;
    std::string location;
    std::vector<std::string> capabilities;
    std::string endpoint_revision;
    // Also converted by number: reordering Current, Stale and Unknown would change the meaning of
    // a reference without a compile error.
    PublicCandidateFreshness freshness{};
};
JSON_RECORD(PublicRuntimeReference);

// A runtime selection asked for in public form (the builder's plan request).
struct PublicRuntimeSelectionRequest {
    // Also settles the fallback policy: Pin denies fallback, while Auto and Prefer allow
    // authorized eligible runtimes.
    PublicRuntimeSelectionMode mode{};
    // Must be absent for Auto and present for Prefer and Pin; other combinations are refused on
    // resolving.
    std::optional<PublicRuntimeReference> requested_runtime_ref;
    // A blank actor is refused before anything else is looked at.
    std::string requesting_actor;
    std::uint64_t work_revision = 0;
    // May hold duplicates in any order; resolving sorts them and keeps one of each.
    std::vector<std::string> required_capabilities;
};
JSON_RECORD(PublicRuntimeSelectionRequest);

struct PublicRuntimeCandidateProjection {
    std::string selection_reference;
    std::string display_name;
    PublicRuntimeReference runtime_ref;
    PublicCandidateAvailability availability{};
};
JSON_RECORD(PublicRuntimeCandidateProjection);

struct RuntimeProjection {
    PublicRuntimeSelectionMode selection_mode{};
    // Requested and actual runtime are separate optionals, so a view can show a request with no
    // runtime behind it, or a runtime in use with no request.
    std::optional<std::string> requested_runtime;
    std::optional<std::string> actual_runtime;
    std::string binding_revision;
    std::string binding_digest;
    PublicRuntimeAvailability availability{};
    std::optional<std::string> error_code;
    std::vector<PublicRuntimeCandidateProjection> candidates;
};
JSON_RECORD(RuntimeProjection);

struct ExecutionKnowledgeProjection {
    std::uint64_t catalog_count = 0;
    std::uint64_t pattern_count = 0;
    std::uint64_t method_count = 0;
    std::uint64_t capsule_count = 0;
    ExecutionKnowledgeProjectionRole projection_role{};
};
JSON_RECORD(ExecutionKnowledgeProjection);

struct PackProjection {
    std::uint64_t selectable = 0;
    std::uint64_t executable = 0;
    std::uint64_t unavailable = 0;
};
JSON_RECORD(PackProjection);

struct DistributionProjection {
    DistributionProfile profile{};
    // Appears in JSON under the key "class".
    PublicDistributionClass distribution_class{};
    std::string rights_manifest;
    std::string notice_manifest;
};
JSON_RECORD(DistributionProjection);

struct ClaimCeilingProjection {
    ClaimCeilingState state{};
    // This and the next two fields share a type whose one listed value is NOT_INFERRED, so the
    // view has no way to state that the authority, proof or receipt exists.
    ExternalAuthorityState human_final_authority{};
    ExternalAuthorityState production_proof{};
    ExternalAuthorityState final_receipt{};
};
JSON_RECORD(ClaimCeilingProjection);

struct BlockerProjection {
    std::string code;
    BlockerScope scope{};
    // Defaults to false, so a blocker counts as not recoverable unless said otherwise.
    bool recoverable = false;
};
JSON_RECORD(BlockerProjection);

struct PublicProjection {
    std::string schema_version;
    std::string projection_revision;
    ProductProjection product;
    RuntimeProjection runtime;
    ExecutionKnowledgeProjection execution_knowledge;
    PackProjection packs;
    DistributionProjection distribution;
    ClaimCeilingProjection claim_ceiling;
    std::vector<BlockerProjection> blockers;
};
JSON_RECORD(PublicProjection);

}  // namespace public_projection
