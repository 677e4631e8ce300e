// The execution knowledge catalog: a compiled-in discovery projection of the
// known execution knowledge. It grants no authority; its check holds it to the
// execution intelligence and executable pack registries.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/domain/error.hpp"
#include "headless/domain/pack_enums.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace headless::executable_pack {
// Declared but not defined here: validate_catalog takes both registries by reference, for which an
// incomplete type is enough. Code that reads their members has to include the full definitions
// itself.
struct ExecutablePackRegistry;
}
namespace headless::registry {
struct ExecutionIntelligenceRegistry;
}

namespace headless::execution_knowledge {

// Each X pairs an enumerator with its text, as in X(CandidateOnly, "CANDIDATE_ONLY"), and the list
// expands to whatever macro is passed in as X. Keeping both halves in one place means a status
// can't gain a name without also gaining its text.
#define EXECUTION_KNOWLEDGE_IMPLEMENTATION_STATUS(X)                                                        \
    X(CurrentCanonical, "CURRENT_CANONICAL") X(CurrentReference, "CURRENT_REFERENCE")                        \
    X(CandidateImplemented, "CANDIDATE_IMPLEMENTED") X(CandidateOnly, "CANDIDATE_ONLY")                      \
    X(HistoricalCapability, "HISTORICAL_CAPABILITY") X(LegacyOnly, "LEGACY_ONLY") X(Unknown, "UNKNOWN")
// The list macro is passed by name, without parentheses, so it isn't expanded until JSON_ENUM
// applies it to a macro of its own.
JSON_ENUM(ExecutionKnowledgeImplementationStatus, EXECUTION_KNOWLEDGE_IMPLEMENTATION_STATUS)

#define EXECUTION_KNOWLEDGE_CATALOG_STATUS(X)                                                                \
    X(Discovered, "DISCOVERED") X(SemanticsVerified, "SEMANTICS_VERIFIED") X(Classified, "CLASSIFIED")        \
    X(Registered, "REGISTERED") X(Indexed, "INDEXED") X(Discoverable, "DISCOVERABLE") X(Eligible, "ELIGIBLE") \
    X(ConsumptionValidated, "CONSUMPTION_VALIDATED") X(ReferenceOnly, "REFERENCE_ONLY") X(Legacy, "LEGACY")   \
    X(Superseded, "SUPERSEDED") X(Revoked, "REVOKED") X(NotDistributable, "NOT_DISTRIBUTABLE")               \
    X(Unknown, "UNKNOWN") X(HumanReviewRequired, "HUMAN_REVIEW_REQUIRED") X(OrphanButValid, "ORPHAN_BUT_VALID") \
    X(LegacyOrphan, "LEGACY_ORPHAN") X(ConsumerMissing, "CONSUMER_MISSING") X(UnknownOrphan, "UNKNOWN_ORPHAN")
JSON_ENUM(ExecutionKnowledgeCatalogStatus, EXECUTION_KNOWLEDGE_CATALOG_STATUS)

#define EXECUTION_KNOWLEDGE_AVAILABILITY_STATUS(X)                                                        \
    X(Bundled, "BUNDLED") X(LocallyAvailable, "LOCALLY_AVAILABLE") X(ExternalDependency, "EXTERNAL_DEPENDENCY") \
    X(CustomerSupplied, "CUSTOMER_SUPPLIED") X(Optional, "OPTIONAL") X(Unavailable, "UNAVAILABLE")           \
    X(LegacyOnly, "LEGACY_ONLY") X(Unknown, "UNKNOWN")
JSON_ENUM(ExecutionKnowledgeAvailabilityStatus, EXECUTION_KNOWLEDGE_AVAILABILITY_STATUS)

struct ExecutionKnowledgeSourceRegistry {
    std::string registry_id;
    std::string revision;
    std::string role;
    std::string source_reference;
};
JSON_RECORD(ExecutionKnowledgeSourceRegistry);

struct ExecutionKnowledgeSourceReference {
    std::string repository_id;
    std::string revision;
    std::string path;
    std::string source_digest;
    std::string relation;
};
JSON_RECORD(ExecutionKnowledgeSourceReference);

// The relation type is plain text that is matched by content: capsule_relationships takes what
// begins with "CAPSULE_", asset_dependency_targets only the exact "ASSET_DEPENDS_ON". A misspelt
// type still compiles and simply drops out of both selections.
struct ExecutionKnowledgeRelationship {
    std::string relation_type;
    std::string target_id;
    std::string evidence_class;
};
JSON_RECORD(ExecutionKnowledgeRelationship);

// An entry names its registry, constituents and relationship targets by text alone. The types
// therefore can't reveal an id that leads nowhere; that takes a check over the whole catalog.
struct ExecutionKnowledgeCatalogEntry {
    std::string entry_id;
    std::string granularity;
    std::string asset_class;
    std::string canonical_name;
    std::string asset_revision;
    std::string source_registry;
    std::string source_registry_revision;
    std::vector<std::string> aliases;
    std::vector<std::string> domains;
    std::vector<std::string> jurisdictions;
    std::string purpose;
    std::string provenance_class;
    // The braces zero the enum, so a default-made entry holds a definite value instead of an
    // indeterminate one. That value doesn't show that a status was ever chosen: Unknown stands
    // last in its list, not first.
    ExecutionKnowledgeImplementationStatus implementation_status{};
    // A list, unlike the single implementation and availability statuses, so one entry can be,
    // say, both Registered and Indexed. The type itself rules out neither an empty list nor
    // duplicates.
    std::vector<ExecutionKnowledgeCatalogStatus> catalog_statuses;
    std::string lifecycle_status;
    ExecutionKnowledgeAvailabilityStatus availability_status{};
    domain::ExecutionIntelligenceEligibility eligibility_status{};
    std::string support_status;
    std::string distribution_status;
    std::string currentness_status;
    std::vector<std::string> constituents;
    std::vector<std::string> capabilities;
    std::vector<ExecutionKnowledgeRelationship> relationships;
    std::vector<ExecutionKnowledgeSourceReference> source_references;
    // Stored separately from the constituents list, and nothing in this struct keeps the two in
    // step. Code that changes one must consider the other.
    std::uint64_t member_count = 0;
    std::string member_inventory_digest;
};
JSON_RECORD(ExecutionKnowledgeCatalogEntry);

struct ExecutionKnowledgeCatalog {
    std::string schema;
    std::string schema_version;
    std::string catalog_id;
    std::string catalog_revision;
    std::string projection_role;
    std::string canonical_decision_owner;
    std::vector<ExecutionKnowledgeSourceRegistry> source_registries;
    // Held as generic JSON, like the taxonomy and exclusions below, so no record type fixes its
    // members. A reader has to check the shape before relying on a field.
    std::vector<json::Value> source_snapshots;
    std::vector<json::Value> domain_taxonomy;
    // query_catalog answers with pointers to entries, not copies. Its result must not outlive the
    // vector it was given, nor be used after that vector reallocates.
    std::vector<ExecutionKnowledgeCatalogEntry> entries;
    std::vector<json::Value> exclusions;
};
JSON_RECORD(ExecutionKnowledgeCatalog);

inline constexpr std::string_view CATALOG_SCHEMA = "vandr.execution-knowledge-asset-catalog.v1";
inline constexpr std::string_view CATALOG_ID = "QUENVALE_DEFAULT_EXECUTION_KNOWLEDGE_CATALOG";
// The build host whose network paths must never appear in the catalog.
inline constexpr std::string_view BUILD_HOST_NAME = "vandr-build-host";

// Filters of the catalog query; each one given must hold.
struct CatalogQuery {
    // An unset optional is no filter at all, which differs from one holding an empty string. With
    // domain and support both set, an entry matching only one of them is left out.
    std::optional<std::string> text;
    std::optional<std::string> asset_class;
    std::optional<std::string> domain;
    std::optional<std::string> jurisdiction;
    std::optional<std::string> provenance;
    std::optional<std::string> lifecycle;
    std::optional<std::string> capability;
    std::optional<std::string> relationship;
    std::optional<std::string> support;
    std::optional<std::string> currentness;
};

// The entries that satisfy every filter given, in catalog order.
std::vector<const ExecutionKnowledgeCatalogEntry*> query_catalog(
    const CatalogQuery& query, const std::vector<ExecutionKnowledgeCatalogEntry>& entries);

bool is_catalog_digest(std::string_view text);

// Success carries no value and failure carries a single error, not a list of findings. All three
// arguments are const references, so the check reports on the catalog without repairing it.
std::expected<void, domain::ControlPlaneError> validate_catalog(
    const ExecutionKnowledgeCatalog& catalog, const registry::ExecutionIntelligenceRegistry& intelligence,
    const executable_pack::ExecutablePackRegistry& packs);

}  // namespace headless::execution_knowledge
