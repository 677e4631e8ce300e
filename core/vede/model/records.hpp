// Records of a revision-0 run: the request with its observations and
// references, the facts derived from them, and the ten artifacts of a run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "authority/owner.hpp"
#include "json/record.hpp"
#include "recovery_trust_primitive/source_revision.hpp"
#include "vede/model/error.hpp"
#include "vede/model/predicate.hpp"

namespace vede::model {

using recovery_trust_primitive::RecoverySourceRevision;
using RevisionSet = std::set<RecoverySourceRevision>;
using TextSet = std::set<std::string>;

// Each list macro is expanded by JSON_ENUM here and again by JSON_ENUM_DEF in records.cpp. These
// enums take part in defaulted orderings and serve as keys of sets and maps, so reordering a list
// can change the order of sorted output.
#define VEDE_PLATFORM(X) X(Common, "COMMON") X(Macos, "MACOS") X(Linux, "LINUX") X(Windows, "WINDOWS")
JSON_ENUM(Platform, VEDE_PLATFORM)
#define VEDE_SOURCE_KIND(X)                                                                             \
    X(SourceCode, "SOURCE_CODE") X(Contract, "CONTRACT") X(Registry, "REGISTRY") X(Runtime, "RUNTIME") \
    X(Evidence, "EVIDENCE") X(Ets, "ETS") X(Configuration, "CONFIGURATION") X(BuildArtifact, "BUILD_ARTIFACT") \
    X(PlatformAdapter, "PLATFORM_ADAPTER") X(UserDeclared, "USER_DECLARED")
JSON_ENUM(SourceKind, VEDE_SOURCE_KIND)
#define VEDE_DATA_CLASSIFICATION(X)                                                       \
    X(PublicSafe, "PUBLIC_SAFE") X(Internal, "INTERNAL") X(SensitiveArchitecture, "SENSITIVE_ARCHITECTURE") \
    X(SecretReference, "SECRET_REFERENCE")
JSON_ENUM(DataClassification, VEDE_DATA_CLASSIFICATION)
#define VEDE_PROJECTION_PROFILE(X)                                                                   \
    X(PublicArchitecture, "PUBLIC_ARCHITECTURE") X(InternalArchitecture, "INTERNAL_ARCHITECTURE")     \
    X(NdaTechnical, "NDA_TECHNICAL") X(SecurityReview, "SECURITY_REVIEW")
JSON_ENUM(ProjectionProfile, VEDE_PROJECTION_PROFILE)
#define VEDE_AUTHORITY_OWNER_TYPE(X)                                                          \
    X(VandrEngineRust, "VANDR_ENGINE_RUST") X(Contract, "CONTRACT") X(Registry, "REGISTRY") \
    X(EtsEvidence, "ETS_EVIDENCE") X(Platform, "PLATFORM")
JSON_ENUM(AuthorityOwnerType, VEDE_AUTHORITY_OWNER_TYPE)
#define VEDE_FACT_KIND(X) X(Entity, "ENTITY") X(Attribute, "ATTRIBUTE") X(Relation, "RELATION")
JSON_ENUM(FactKind, VEDE_FACT_KIND)
#define VEDE_RECONCILIATION_STATE(X)                                                          \
    X(Supported, "SUPPORTED") X(Conflicted, "CONFLICTED") X(Insufficient, "INSUFFICIENT") \
    X(Stale, "STALE") X(Superseded, "SUPERSEDED")
JSON_ENUM(ReconciliationState, VEDE_RECONCILIATION_STATE)
#define VEDE_CONFLICT_RESOLUTION_STATE(X)                                                           \
    X(Unresolved, "UNRESOLVED") X(AuthorityResolved, "AUTHORITY_RESOLVED")                          \
    X(TemporalResolved, "TEMPORAL_RESOLVED") X(ScopeResolved, "SCOPE_RESOLVED") X(InvalidSource, "INVALID_SOURCE")
JSON_ENUM(ConflictResolutionState, VEDE_CONFLICT_RESOLUTION_STATE)
#define VEDE_PROJECTION_TYPE(X)                                                                    \
    X(Architecture, "ARCHITECTURE") X(Dependency, "DEPENDENCY") X(Runtime, "RUNTIME")             \
    X(Authority, "AUTHORITY") X(Evidence, "EVIDENCE") X(Drift, "DRIFT") X(Historical, "HISTORICAL")
JSON_ENUM(ProjectionType, VEDE_PROJECTION_TYPE)
#define VEDE_PROJECTION_LAYER(X)                                                                     \
    X(DeclaredArchitecture, "DECLARED_ARCHITECTURE") X(ObservedArchitecture, "OBSERVED_ARCHITECTURE") \
    X(EffectiveAuthority, "EFFECTIVE_AUTHORITY") X(EvidencedExecution, "EVIDENCED_EXECUTION")        \
    X(Historical, "HISTORICAL")
JSON_ENUM(ProjectionLayer, VEDE_PROJECTION_LAYER)
#define VEDE_DELTA_CLASSIFICATION(X)                                                                \
    X(ExpectedRevisionDelta, "EXPECTED_REVISION_DELTA") X(AuthorizedChange, "AUTHORIZED_CHANGE")    \
    X(HistoricalChange, "HISTORICAL_CHANGE") X(UnreconciledDelta, "UNRECONCILED_DELTA") X(Drift, "DRIFT")
JSON_ENUM(DeltaClassification, VEDE_DELTA_CLASSIFICATION)
#define VEDE_COMPARISON_STATE(X)                                                                    \
    X(Match, "MATCH") X(DeclaredOnly, "DECLARED_ONLY") X(ObservedOnly, "OBSERVED_ONLY") X(Stale, "STALE") \
    X(Conflict, "CONFLICT") X(Unknown, "UNKNOWN") X(NotApplicable, "NOT_APPLICABLE")
JSON_ENUM(ComparisonState, VEDE_COMPARISON_STATE)

struct EntityIdentity {
    // The defaulted comparison goes through the members in declaration order: entity_type,
    // canonical_id, namespace_, scope, platform. Moving a member changes the iteration order of a
    // std::set of identities. Two identities that differ in platform alone are distinct entities.
    EntityKind entity_type = EntityKind::System;
    std::string canonical_id;
    // The trailing underscore avoids the C++ keyword; records.cpp gives the field the JSON key
    // "namespace".
    std::string namespace_;
    std::string scope;
    Platform platform = Platform::Common;
    friend auto operator<=>(const EntityIdentity&, const EntityIdentity&) = default;
};
JSON_RECORD(EntityIdentity);

// ENTITY, TEXT, BOOLEAN, NUMBER, STRING_SET, REDACTED; ordered by kind, then payload.
struct FactValue {
    // The index of the alternative is the kind. A default-constructed value is therefore an empty
    // EntityIdentity, not a redacted one, and redacted values sort last. Values of different kinds
    // are never equal: the text "1" at index 1 sorts before the number 0 at index 3.
    std::variant<EntityIdentity, std::string, bool, std::int64_t, TextSet, std::monostate> value;
    friend auto operator<=>(const FactValue&, const FactValue&) = default;
    friend bool operator==(const FactValue&, const FactValue&) = default;
    // std::monostate has no payload, so nothing of the replaced value remains. Two redacted values
    // compare equal, and a set keeps just one of them.
    static FactValue redacted() { return FactValue{std::monostate{}}; }
};
JSON_TAGGED(FactValue);

struct TimeRange {
    // The ends are compared as text, start first. This follows time only while the strings share
    // one fixed-width format: "09:00" sorts before "10:00", but "9:00" sorts after it.
    std::string start;
    std::string end;
    friend auto operator<=>(const TimeRange&, const TimeRange&) = default;
};
JSON_RECORD(TimeRange);

struct ProjectionScope {
    // An absent optional sorts before a present one, so of two scopes that are otherwise equal the
    // one without a repository comes first. Absent and empty text are different states and compare
    // unequal.
    std::optional<std::string> repository;
    // The one member that is not optional; in a default-constructed scope it is empty text.
    std::string product;
    std::optional<std::string> workspace;
    std::optional<Platform> platform;
    std::optional<std::string> application;
    std::optional<std::string> runtime;
    std::optional<std::string> revision;
    std::optional<TimeRange> time_range;
    friend auto operator<=>(const ProjectionScope&, const ProjectionScope&) = default;
};
JSON_RECORD(ProjectionScope);

struct ObservationInput {
    // The defaults agree with each other: an Entity fact and a predicate holding std::monostate,
    // which is IDENTITY. The struct does not tie the two together, so code that changes fact_kind
    // has to set a fitting predicate as well.
    FactKind fact_kind = FactKind::Entity;
    EntityIdentity subject;
    Predicate predicate;
    FactValue object;
    SourceKind source_kind = SourceKind::SourceCode;
    std::string source_ref;
    // Subject and scope have platform members of their own, the scope's being optional. The three
    // are stored independently.
    Platform platform = Platform::Common;
    ProjectionScope scope;
    std::string observed_at;
    std::string provenance_ref;
    // Provenance is a plain string, whereas evidence may be missing: std::nullopt means no
    // reference, which is not the same as an empty one.
    std::optional<std::string> evidence_ref;
    RecoverySourceRevision revision_context;
    // Starts as PublicSafe, so code that fills a record by hand has to set a stricter class
    // itself.
    DataClassification classification = DataClassification::PublicSafe;
};
JSON_RECORD(ObservationInput);

struct ProvenanceRecord {
    std::string provenance_id;
    SourceKind source_type = SourceKind::SourceCode;
    std::string source_id;
    RecoverySourceRevision source_revision;
    std::string source_location;
    std::string collection_method;
    std::string collected_at;
    Platform platform = Platform::Common;
    std::string normalization_version;
    DataClassification classification = DataClassification::PublicSafe;
    // Equality takes in each member: two records with the same provenance_id but different
    // collected_at are unequal. There is no ordering, so these records cannot be put in a std::set
    // as they are.
    friend bool operator==(const ProvenanceRecord&, const ProvenanceRecord&) = default;
};
JSON_RECORD(ProvenanceRecord);

struct VedeEvidenceReference {
    std::string evidence_ref_id;
    std::string evidence_owner;
    std::string artifact_ref;
    std::string digest;
    RecoverySourceRevision revision;
    std::string timestamp;
    std::string semantic_role;
    DataClassification classification = DataClassification::PublicSafe;
    // The classification counts as well, so the same reference under another class is not equal.
    friend bool operator==(const VedeEvidenceReference&, const VedeEvidenceReference&) = default;
};
JSON_RECORD(VedeEvidenceReference);

struct VedeAuthorityReference {
    std::string authority_ref;
    // Not derived from owner: both members are stored, and both have to be filled in.
    AuthorityOwnerType owner_type = AuthorityOwnerType::Contract;
    authority::AuthorityOwner owner;
    std::string authority_domain;
    std::string authority_source_ref;
    RecoverySourceRevision revision;
    ProjectionScope scope;
    std::string effective_state;
    // Has three states to tell apart: no value at all, a redacted value, and a readable one. A
    // has_value() test alone does not separate the last two.
    std::optional<FactValue> current_effective_value;
    DataClassification classification = DataClassification::PublicSafe;
    friend bool operator==(const VedeAuthorityReference&, const VedeAuthorityReference&) = default;
};
JSON_RECORD(VedeAuthorityReference);

struct VedeRunRequest {
    std::string schema_version;
    std::string engine_version;
    std::string generated_at;
    // A set, so duplicate revisions collapse and iteration is in sorted order, however the
    // revisions arrived.
    RevisionSet source_revision_set;
    ProjectionScope scope;
    ProjectionProfile projection_profile = ProjectionProfile::PublicArchitecture;
    // The vectors keep the order and the duplicates of their input. The type does not make the
    // identifiers inside unique.
    std::vector<ObservationInput> observations;
    std::vector<ProvenanceRecord> provenance;
    std::vector<VedeEvidenceReference> evidence_references;
    std::vector<VedeAuthorityReference> authority_references;
};
JSON_RECORD(VedeRunRequest);

struct ArtifactHeader {
    // These five members have the same names and types as their counterparts in VedeRunRequest, so
    // a header can be filled by plain assignment.
    std::string schema_version;
    std::string engine_version;
    RevisionSet source_revision_set;
    std::string generated_at;
    ProjectionProfile projection_profile = ProjectionProfile::PublicArchitecture;
};
JSON_RECORD(ArtifactHeader);

// An observation under its content identifier; written as the identifier
// followed by the observation's thirteen members.
struct ObservedFact {
    std::string fact_id;
    ObservationInput observation;
};
JSON_RECORD(ObservedFact);

struct CandidateFact {
    std::string candidate_id;
    EntityIdentity normalized_subject;
    Predicate normalized_predicate;
    FactValue normalized_object;
    // The sets let several observations stand behind one candidate. Two observations with
    // different fact ids and the same provenance_ref give two entries here and one in
    // provenance_refs.
    TextSet source_fact_ids;
    TextSet provenance_refs;
    TextSet evidence_refs;
    std::set<Platform> platforms;
    // Scope and revision are single values, unlike the sets around them. Observations that differ
    // in either cannot share a candidate without one of the two values being lost.
    ProjectionScope scope;
    RecoverySourceRevision revision_context;
    // Times held as text: the first element is the smallest string, which is the earliest time
    // only if the formats agree.
    TextSet observed_at;
    DataClassification classification = DataClassification::PublicSafe;
};
JSON_RECORD(CandidateFact);

struct ReconciledFact {
    std::string reconciled_id;
    EntityIdentity canonical_subject;
    Predicate canonical_predicate;
    // std::nullopt is a legal state and means that the record has no canonical value. A redacted
    // value is present and holds std::monostate.
    std::optional<FactValue> canonical_value;
    // Supporting and conflicting facts are separate sets of identifiers; the types do not keep
    // them disjoint.
    TextSet supporting_facts;
    TextSet conflicting_facts;
    std::string reconciliation_method;
    std::string reconciliation_version;
    TextSet evidence_refs;
    TextSet provenance_refs;
    // Starts as Insufficient, so a record that has not been given a state does not pass for a
    // supported one.
    ReconciliationState state = ReconciliationState::Insufficient;
    DataClassification classification = DataClassification::PublicSafe;
};
JSON_RECORD(ReconciledFact);

struct ConflictRecord {
    std::string conflict_id;
    EntityIdentity subject;
    Predicate predicate;
    // Equal values from several sources appear once, so the size counts distinct values, not
    // sources. The set depends on FactValue's ordering by kind and then payload.
    std::set<FactValue> candidate_values;
    TextSet source_refs;
    TextSet evidence_refs;
    TextSet authority_context;
    ConflictResolutionState resolution_state = ConflictResolutionState::Unresolved;
};
JSON_RECORD(ConflictRecord);

struct ArchitectureRelation {
    std::string relation_id;
    EntityIdentity source;
    RelationKind relation = RelationKind::Contains;
    EntityIdentity target;
    ProjectionLayer layer = ProjectionLayer::DeclaredArchitecture;
    TextSet provenance_refs;
    TextSet evidence_refs;
    Platform platform = Platform::Common;
    // The ordering begins with relation_id; the later members matter only between relations with
    // equal identifiers.
    friend auto operator<=>(const ArchitectureRelation&, const ArchitectureRelation&) = default;
};
JSON_RECORD(ArchitectureRelation);

struct GraphProjectionArtifact {
    ArtifactHeader header;
    // One struct serves four projections of a run, and this member tells them apart. The default
    // fits the architecture projection; the other three have to overwrite it.
    ProjectionType projection_type = ProjectionType::Architecture;
    std::set<ProjectionLayer> layers;
    std::set<EntityIdentity> entities;
    // Unlike layers and entities this is a vector, so its order is whatever the producer leaves.
    // The ordering of ArchitectureRelation can be used to sort it.
    std::vector<ArchitectureRelation> relations;
    TextSet fact_ids;
    TextSet redacted_fact_ids;
    std::string semantic_digest;
};
JSON_RECORD(GraphProjectionArtifact);

struct AuthorityProjectionRecord {
    std::string authority_projection_id;
    // Both sides of the comparison are optional, so a record can describe an authority without a
    // reconciled fact or a fact without an authority. Readers have to test each member before use.
    std::optional<std::string> reconciled_fact_id;
    std::optional<std::string> authority_ref;
    std::optional<AuthorityOwnerType> authority_owner;
    std::optional<std::string> authority_source_ref;
    std::optional<RecoverySourceRevision> authority_revision;
    std::optional<FactValue> current_effective_value;
    std::optional<FactValue> reconciled_value;
    // Unknown until a comparison result is stored, so a record left half filled does not read as a
    // match.
    ComparisonState comparison_state = ComparisonState::Unknown;
};
JSON_RECORD(AuthorityProjectionRecord);

struct AuthorityProjectionArtifact {
    ArtifactHeader header;
    std::vector<VedeAuthorityReference> authority_references;
    std::vector<AuthorityProjectionRecord> comparisons;
    std::string semantic_digest;
};
JSON_RECORD(AuthorityProjectionArtifact);

struct EvidenceProjectionRecord {
    // Ties one fact to one evidence reference; a fact with three references needs three of these
    // records.
    std::string fact_id;
    std::string evidence_ref_id;
    RecoverySourceRevision revision;
    std::string observed_at;
    std::string source_ref;
};
JSON_RECORD(EvidenceProjectionRecord);

struct EvidenceProjectionArtifact {
    ArtifactHeader header;
    std::vector<VedeEvidenceReference> evidence_references;
    std::vector<EvidenceProjectionRecord> bindings;
    TextSet redacted_evidence_ref_ids;
    std::string semantic_digest;
};
JSON_RECORD(EvidenceProjectionArtifact);

struct DriftRecord {
    std::string drift_id;
    // Plain text here, although the member of the same name in AuthorityProjectionRecord is
    // optional. Copying from there has to deal with the absent case.
    std::string reconciled_fact_id;
    std::string authority_projection_id;
    DeltaClassification classification = DeltaClassification::UnreconciledDelta;
    ComparisonState comparison_state = ComparisonState::Unknown;
};
JSON_RECORD(DriftRecord);

struct DriftProjectionArtifact {
    ArtifactHeader header;
    std::vector<DriftRecord> records;
    std::string semantic_digest;
};
JSON_RECORD(DriftProjectionArtifact);

struct FactSetArtifact {
    ArtifactHeader header;
    // The three lists hold the observed, candidate and reconciled facts by value. Links between
    // them are identifier text, such as source_fact_ids, not pointers, so copying or sorting a
    // list breaks no reference.
    std::vector<ObservedFact> observed_facts;
    std::vector<CandidateFact> candidate_facts;
    std::vector<ReconciledFact> reconciled_facts;
    std::string semantic_digest;
};
JSON_RECORD(FactSetArtifact);

struct ProvenanceSetArtifact {
    ArtifactHeader header;
    std::vector<ProvenanceRecord> provenance;
    std::string semantic_digest;
};
JSON_RECORD(ProvenanceSetArtifact);

struct ReconciliationReport {
    ArtifactHeader header;
    // Held by value, apart from the list of the same type in FactSetArtifact: a change to one is
    // not seen in the other.
    std::vector<ReconciledFact> reconciled_facts;
    std::vector<ConflictRecord> conflicts;
    // A state may have no entry at all, so look it up with find rather than at; operator[] would
    // add a zero count to the map.
    std::map<ReconciliationState, std::uint64_t> state_counts;
    std::string semantic_digest;
};
JSON_RECORD(ReconciliationReport);

struct VedeArtifacts {
    // The artifacts are held by value, so copying this struct copies all ten; move it where the
    // source is no longer needed.
    FactSetArtifact fact_set;
    ProvenanceSetArtifact provenance_set;
    GraphProjectionArtifact architecture_projection;
    GraphProjectionArtifact dependency_projection;
    GraphProjectionArtifact runtime_projection;
    AuthorityProjectionArtifact authority_projection;
    EvidenceProjectionArtifact evidence_projection;
    DriftProjectionArtifact drift_projection;
    GraphProjectionArtifact historical_projection;
    ReconciliationReport reconciliation_report;
};
JSON_RECORD(VedeArtifacts);

struct ArtifactManifestEntry {
    std::string file;
    std::string semantic_role;
    std::string sha256;
    // Zero until set, which cannot be told from the size of an empty file.
    std::uint64_t size = 0;
};
JSON_RECORD(ArtifactManifestEntry);

struct ArtifactManifest {
    std::string schema_version;
    std::string engine_version;
    RevisionSet source_revision_set;
    std::vector<ArtifactManifestEntry> entries;
    std::string manifest_digest;
};
JSON_RECORD(ArtifactManifest);

// 71 bytes: "sha256:" and 64 hexadecimal digits of either case.
bool is_sha256_digest(std::string_view text);
// A kind prefix and the 64 digits of a digest text.
std::string identifier(std::string_view prefix, const std::string& digest);

}  // namespace vede::model
