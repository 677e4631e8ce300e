// Artifact building: the ten artifacts of a run, each cut to the request's
// projection profile and closed by a digest over its own content. What lies
// above the profile keeps its identity and loses its content.
#include <algorithm>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "vede/engine/engine.hpp"

namespace vede::engine {

namespace {

// Stands in for withheld text fields. Typed values use FactValue::redacted() instead, so a reader
// can tell a cut field from one that was empty.
constexpr std::string_view REDACTED_TEXT = "[REDACTED]";

// Takes the fact by value and cuts the copy, so the caller's fact stays whole for the projections
// built from it later. The fact id, subject and predicate remain; the object and the source
// reference are replaced together.
ObservedFact redact_observed_fact(ObservedFact f, ProjectionProfile p) {
    auto& o = f.observation;
    if (exceeds_profile(p, o.classification)) {
        o.object = FactValue::redacted();
        o.source_ref = std::string(REDACTED_TEXT);
    }
    return f;
}
CandidateFact redact_candidate_fact(CandidateFact f, ProjectionProfile p) {
    if (exceeds_profile(p, f.classification)) f.normalized_object = FactValue::redacted();
    return f;
}
// Only the value is cut. State and classification stay, and the reconciliation report counts and
// tests those on the cut copies. A fact that had no value, such as a conflicted one, also ends up
// with the redacted marker, so the output does not tell whether a value existed.
ReconciledFact redact_reconciled_fact(ReconciledFact f, ProjectionProfile p) {
    if (exceeds_profile(p, f.classification)) f.canonical_value = FactValue::redacted();
    return f;
}

// Source kinds that count as a record of something having run. project_relations uses this for the
// evidenced layer and, widened by PlatformAdapter, for admission to the runtime graph.
bool runtime_source(SourceKind k) {
    return k == SourceKind::Runtime || k == SourceKind::Evidence || k == SourceKind::Ets;
}

// Builds one graph from the uncut reconciled facts. Each fact is first tested against the profile,
// then given a layer, then admitted or dropped according to the projection type; an admitted fact
// adds entities and, where it links two of them, a relation. The first failed digest ends the
// whole projection.
VedeResult<GraphProjectionArtifact> project_relations(const ArtifactHeader& header, ProjectionType type,
                                                      const std::vector<ReconciledFact>& reconciled,
                                                      const std::map<std::string, const ObservedFact*>& observed) {
    GraphProjectionArtifact a;
    a.header = header;
    a.projection_type = type;
    for (const auto& f : reconciled) {
        // Both sides of a fact are gathered, so a graph names the observations that disagree with
        // a fact as well as those that support it.
        TextSet ids = f.supporting_facts;
        ids.insert(f.conflicting_facts.begin(), f.conflicting_facts.end());
        // This test comes before the projection type is looked at, so the ids of a withheld fact
        // appear as redacted in all four graphs, even in those that would not have included it.
        // Its subject, value and layer are never recorded.
        if (exceeds_profile(header.projection_profile, f.classification)) {
            a.redacted_fact_ids.insert(ids.begin(), ids.end());
            continue;
        }
        std::vector<const ObservedFact*> found;
        for (const auto& id : f.supporting_facts)
            if (auto it = observed.find(id); it != observed.end()) found.push_back(it->second);
        ProjectionLayer layer;
        // The first matching rule decides the layer. A stale fact is historical whatever its
        // sources. A supported fact seen in SourceCode and Runtime is EvidencedExecution if it has
        // an evidence reference; without one it falls to ObservedArchitecture, because Runtime is
        // not among the four declared kinds. With SourceCode alone it is DeclaredArchitecture.
        if (f.state == ReconciliationState::Stale) {
            layer = ProjectionLayer::Historical;
        } else if (!f.evidence_refs.empty() &&
                   std::any_of(found.begin(), found.end(), [](auto* o) { return runtime_source(o->observation.source_kind); })) {
            layer = ProjectionLayer::EvidencedExecution;
        } else if (std::any_of(found.begin(), found.end(), [](auto* o) {
                       auto k = o->observation.source_kind;
                       return k != SourceKind::SourceCode && k != SourceKind::Contract && k != SourceKind::Registry &&
                              k != SourceKind::Configuration;
                   })) {
            layer = ProjectionLayer::ObservedArchitecture;
        } else {
            layer = ProjectionLayer::DeclaredArchitecture;
        }
        // Null when the predicate is not a relation kind. The tests below check it before reading
        // it, so such a fact can still enter the architecture or historical graph but not the
        // dependency or runtime one.
        const auto* kind = std::get_if<RelationKind>(&f.canonical_predicate.value);
        bool supported = f.state == ReconciliationState::Supported;
        bool include = false;
        // Historical takes stale facts and the other three take supported ones, so conflicted and
        // insufficient facts reach no graph.
        switch (type) {
            case ProjectionType::Architecture: include = supported; break;
            case ProjectionType::Dependency: include = supported && kind && *kind == RelationKind::DependsOn; break;
            case ProjectionType::Runtime: {
                bool runtime_kind = kind && (*kind == RelationKind::Invokes || *kind == RelationKind::ConnectsTo ||
                                             *kind == RelationKind::ReadsFrom || *kind == RelationKind::WritesTo ||
                                             *kind == RelationKind::RunsOn || *kind == RelationKind::Produces ||
                                             *kind == RelationKind::Consumes);
                // Asks for one supporting observation from a running system, judged by source kind
                // and not by evidence references. A PlatformAdapter source is enough here although
                // it does not count for the evidenced layer, so a relation in the runtime graph
                // may carry ObservedArchitecture.
                bool runtime_evidence = std::any_of(f.supporting_facts.begin(), f.supporting_facts.end(), [&](auto& id) {
                    auto it = observed.find(id);
                    return it != observed.end() &&
                           (runtime_source(it->second->observation.source_kind) ||
                            it->second->observation.source_kind == SourceKind::PlatformAdapter);
                });
                include = supported && runtime_kind && runtime_evidence;
                break;
            }
            case ProjectionType::Historical: include = f.state == ReconciliationState::Stale; break;
            default: break;
        }
        if (!include) continue;
        // Ids, layer and subject are recorded before the value is examined, so a fact whose value
        // is not an entity still shows in the graph without a relation.
        a.fact_ids.insert(ids.begin(), ids.end());
        a.layers.insert(layer);
        a.entities.insert(f.canonical_subject);
        const EntityIdentity* target =
            f.canonical_value ? std::get_if<EntityIdentity>(&f.canonical_value->value) : nullptr;
        if (!target) continue;
        a.entities.insert(*target);
        // An entity value under a predicate that is not a relation kind adds both entities but no
        // edge between them.
        if (!kind) continue;
        // The id starts empty and is filled from a digest of the other fields, so equal relations
        // get equal ids whatever order the facts came in.
        ArchitectureRelation r{"", f.canonical_subject, *kind, *target, layer, f.provenance_refs, f.evidence_refs,
                               f.canonical_subject.platform};
        auto id = DigestParts()
                      .add(r.source)
                      .add(r.relation)
                      .add(r.target)
                      .add(r.layer)
                      .add(r.provenance_refs)
                      .add(r.evidence_refs)
                      .digest();
        if (!id) return std::unexpected(id.error());
        r.relation_id = identifier("vede-relation:", *id);
        a.relations.push_back(std::move(r));
    }
    // Reconciled facts are kept apart by scope, but a relation does not carry the scope, so two
    // facts can yield the same relation. Sorting puts equal relations side by side, which
    // std::unique needs to remove the repeats.
    std::sort(a.relations.begin(), a.relations.end());
    a.relations.erase(std::unique(a.relations.begin(), a.relations.end()), a.relations.end());
    // Runs after sorting, because the digest covers the parts as they stand. The order of the add
    // calls is part of the digest; moving one changes every graph's digest. The header core omits
    // generated_at, so the time of a run alone does not alter it.
    auto digest = DigestParts()
                      .add_canonical(header_core(header))
                      .add(a.projection_type)
                      .add(a.layers)
                      .add(a.entities)
                      .add(a.relations)
                      .add(a.fact_ids)
                      .add(a.redacted_fact_ids)
                      .digest();
    if (!digest) return std::unexpected(digest.error());
    a.semantic_digest = std::move(*digest);
    return a;
}

// Turns each comparison that concerns a reconciled fact into a delta record. It reads only ids and
// states, so its records carry no values that would need cutting.
VedeResult<DriftProjectionArtifact> drift_records(const ArtifactHeader& header,
                                                  const std::vector<AuthorityProjectionRecord>& comparisons,
                                                  const std::map<std::string, const ReconciledFact*>& reconciled) {
    DriftProjectionArtifact a;
    a.header = header;
    for (const auto& rec : comparisons) {
        // Records made for authority references that governed no fact have no fact id, and there
        // is nothing observed to classify.
        if (!rec.reconciled_fact_id) continue;
        DeltaClassification cls = DeltaClassification::UnreconciledDelta;
        switch (rec.comparison_state) {
            case ComparisonState::Match: cls = DeltaClassification::AuthorizedChange; break;
            case ComparisonState::DeclaredOnly: cls = DeltaClassification::ExpectedRevisionDelta; break;
            case ComparisonState::ObservedOnly: cls = DeltaClassification::UnreconciledDelta; break;
            case ComparisonState::Stale: cls = DeltaClassification::HistoricalChange; break;
            // A conflict is drift only when the fact itself is settled. A supported value A
            // against an authority value B gives Drift; if the candidates disagree among
            // themselves, the result is UnreconciledDelta, since no single observed value can be
            // said to have drifted.
            case ComparisonState::Conflict: {
                auto it = reconciled.find(*rec.reconciled_fact_id);
                cls = it != reconciled.end() && it->second->state == ReconciliationState::Supported
                          ? DeltaClassification::Drift
                          : DeltaClassification::UnreconciledDelta;
                break;
            }
            case ComparisonState::Unknown: cls = DeltaClassification::UnreconciledDelta; break;
            case ComparisonState::NotApplicable: cls = DeltaClassification::ExpectedRevisionDelta; break;
        }
        DriftRecord d{"", *rec.reconciled_fact_id, rec.authority_projection_id, cls, rec.comparison_state};
        auto id = DigestParts()
                      .add(d.reconciled_fact_id)
                      .add(d.authority_projection_id)
                      .add(d.classification)
                      .add(d.comparison_state)
                      .digest();
        if (!id) return std::unexpected(id.error());
        d.drift_id = identifier("vede-delta:", *id);
        a.records.push_back(std::move(d));
    }
    // Ordering by the derived id makes the list independent of the order of the comparisons, and
    // must come before the digest.
    std::sort(a.records.begin(), a.records.end(), [](const auto& x, const auto& y) { return x.drift_id < y.drift_id; });
    auto digest = DigestParts().add_canonical(header_core(header)).add(a.records).digest();
    if (!digest) return std::unexpected(digest.error());
    a.semantic_digest = std::move(*digest);
    return a;
}

// Lists the evidence references, cut to the profile, and binds facts to the references they cite.
// A binding copies the fact's source reference, so it is made only when both the fact and the
// evidence lie within the profile.
VedeResult<EvidenceProjectionArtifact> project_evidence(const ArtifactHeader& header,
                                                        const std::vector<VedeEvidenceReference>& refs,
                                                        const std::vector<ObservedFact>& facts) {
    EvidenceProjectionArtifact a;
    a.header = header;
    const auto profile = header.projection_profile;
    // Points into the caller's list and not into the copy sorted below, whose elements move. When
    // an id is repeated, emplace keeps the first reference.
    std::map<std::string, const VedeEvidenceReference*> index;
    for (const auto& r : refs) index.emplace(r.evidence_ref_id, &r);
    a.evidence_references = refs;
    std::stable_sort(a.evidence_references.begin(), a.evidence_references.end(),
                     [](const auto& x, const auto& y) { return x.evidence_ref_id < y.evidence_ref_id; });
    for (auto& r : a.evidence_references)
        if (exceeds_profile(profile, r.classification)) {
            a.redacted_evidence_ref_ids.insert(r.evidence_ref_id);
            r.artifact_ref = std::string(REDACTED_TEXT);
        }
    for (const auto& fact : facts) {
        const ObservationInput& f = fact.observation;
        if (!f.evidence_ref) continue;
        auto it = index.find(*f.evidence_ref);
        // A citation that names no known reference is passed over without an error and is not
        // reported as redacted.
        if (it == index.end()) continue;
        // Either side can withhold the binding. The reference id is then listed as redacted even
        // when the reference itself is within the profile and only the citing fact is not.
        if (exceeds_profile(profile, f.classification) || exceeds_profile(profile, it->second->classification)) {
            a.redacted_evidence_ref_ids.insert(*f.evidence_ref);
            continue;
        }
        a.bindings.push_back({fact.fact_id, *f.evidence_ref, f.revision_context, f.observed_at, f.source_ref});
    }
    std::sort(a.bindings.begin(), a.bindings.end(), [](const auto& x, const auto& y) {
        return std::tie(x.fact_id, x.evidence_ref_id) < std::tie(y.fact_id, y.evidence_ref_id);
    });
    auto digest = DigestParts()
                      .add_canonical(header_core(header))
                      .add(a.evidence_references)
                      .add(a.bindings)
                      .add(a.redacted_evidence_ref_ids)
                      .digest();
    if (!digest) return std::unexpected(digest.error());
    a.semantic_digest = std::move(*digest);
    return a;
}

}  // namespace

// True means the content must be withheld. Under InternalArchitecture, for example,
// SensitiveArchitecture and SecretReference are withheld and other classes pass; NdaTechnical
// withholds SecretReference alone.
bool exceeds_profile(ProjectionProfile profile, DataClassification cls) {
    switch (profile) {
        case ProjectionProfile::PublicArchitecture: return cls != DataClassification::PublicSafe;
        case ProjectionProfile::InternalArchitecture:
            return cls == DataClassification::SensitiveArchitecture || cls == DataClassification::SecretReference;
        case ProjectionProfile::NdaTechnical: return cls == DataClassification::SecretReference;
        case ProjectionProfile::SecurityReview: return false;
    }
    // Reached only by a profile value outside the enumeration, which then withholds everything.
    return true;
}

// Builds the artifacts one after another from the uncut inputs, cutting each to the profile before
// its digest is taken. The first failure is returned in place of the set, so a caller never
// receives part of a run.
VedeResult<VedeArtifacts> build_artifacts(const VedeRunRequest& request, std::vector<ObservedFact> facts,
                                          std::vector<CandidateFact> candidates, Reconciliation reconciliation,
                                          std::vector<AuthorityProjectionRecord> comparisons) {
    const auto profile = request.projection_profile;
    // The generation time comes from the request and not from a clock, so repeating a request
    // gives the same header.
    ArtifactHeader header{"vandr.vede.v1", "vede-r0.1", request.source_revision_set, request.generated_at, profile};
    const auto core = header_core(header);
    if (!core) return std::unexpected(core.error());
    // The semantic digest of an artifact: its header core, then its parts.
    auto sealed = [&](std::string& slot, DigestParts parts) -> VedeResult<void> {
        auto digest = parts.digest();
        if (!digest) return std::unexpected(digest.error());
        slot = std::move(*digest);
        return {};
    };
    // Both indexes hold pointers into the parameters, so facts and reconciliation.reconciled must
    // not be resized or moved from while they are in use. They give access to the uncut records
    // and their classifications.
    std::map<std::string, const ObservedFact*> observed;
    for (const auto& f : facts) observed.emplace(f.fact_id, &f);
    std::map<std::string, const ReconciledFact*> reconciled;
    for (const auto& f : reconciliation.reconciled) reconciled.emplace(f.reconciled_id, &f);

    VedeArtifacts out;
    auto& fs = out.fact_set;
    fs.header = header;
    for (const auto& f : facts) fs.observed_facts.push_back(redact_observed_fact(f, profile));
    for (const auto& f : candidates) fs.candidate_facts.push_back(redact_candidate_fact(f, profile));
    for (const auto& f : reconciliation.reconciled) fs.reconciled_facts.push_back(redact_reconciled_fact(f, profile));
    // Each add writes its value out at once, so the lists must be complete and already cut before
    // this point. The digest therefore covers what the artifact shows and not what was withheld.
    if (auto s = sealed(fs.semantic_digest, DigestParts()
                                                .add_canonical(core)
                                                .add(fs.observed_facts)
                                                .add(fs.candidate_facts)
                                                .add(fs.reconciled_facts));
        !s)
        return std::unexpected(s.error());

    auto& ps = out.provenance_set;
    ps.header = header;
    ps.provenance = request.provenance;
    std::stable_sort(ps.provenance.begin(), ps.provenance.end(),
                     [](const auto& a, const auto& b) { return a.provenance_id < b.provenance_id; });
    // Removes neighbours with equal ids, which the sort has brought together. Because that sort is
    // stable, the record that came first in the request survives, and its classification alone
    // decides the cut below.
    ps.provenance.erase(std::unique(ps.provenance.begin(), ps.provenance.end(),
                                    [](const auto& a, const auto& b) { return a.provenance_id == b.provenance_id; }),
                        ps.provenance.end());
    for (auto& p : ps.provenance)
        if (exceeds_profile(profile, p.classification)) {
            p.source_id = std::string(REDACTED_TEXT);
            p.source_location = std::string(REDACTED_TEXT);
        }
    if (auto s = sealed(ps.semantic_digest, DigestParts().add_canonical(core).add(ps.provenance)); !s)
        return std::unexpected(s.error());

    // Each slot is a pointer into the result, so copying the pairs in the loop still fills the
    // right artifact.
    for (auto [type, slot] : {std::pair{ProjectionType::Architecture, &out.architecture_projection},
                              std::pair{ProjectionType::Dependency, &out.dependency_projection},
                              std::pair{ProjectionType::Runtime, &out.runtime_projection},
                              std::pair{ProjectionType::Historical, &out.historical_projection}}) {
        auto g = project_relations(header, type, reconciliation.reconciled, observed);
        if (!g) return std::unexpected(g.error());
        *slot = std::move(*g);
    }

    auto& ap = out.authority_projection;
    ap.header = header;
    ap.authority_references = request.authority_references;
    std::stable_sort(ap.authority_references.begin(), ap.authority_references.end(),
                     [](const auto& a, const auto& b) { return a.authority_ref < b.authority_ref; });
    for (auto& a : ap.authority_references)
        if (exceeds_profile(profile, a.classification)) {
            a.authority_source_ref = std::string(REDACTED_TEXT);
            a.current_effective_value = FactValue::redacted();
        }
    // A comparison copies the content of its governing reference as well as
    // the fact's value: it is cut when either lies above the profile, so an
    // unmatched reference's declared-only record shows no more than the
    // reference list does.
    std::set<std::string> withheld_refs;
    for (const auto& a : request.authority_references)
        if (exceeds_profile(profile, a.classification)) withheld_refs.insert(a.authority_ref);
    // The cut is made on a copy; the drift records below are built from the original comparisons.
    ap.comparisons = comparisons;
    for (auto& rec : ap.comparisons) {
        bool fact_withheld = false;
        if (rec.reconciled_fact_id) {
            auto it = reconciled.find(*rec.reconciled_fact_id);
            fact_withheld = it != reconciled.end() && exceeds_profile(profile, it->second->classification);
        }
        bool reference_withheld = rec.authority_ref && withheld_refs.contains(*rec.authority_ref);
        if (!fact_withheld && !reference_withheld) continue;
        // Both values go even if only one side is withheld: under a Match they are equal, so
        // leaving either would reveal the other. The ids and the comparison state stay.
        rec.current_effective_value = FactValue::redacted();
        rec.reconciled_value = FactValue::redacted();
        rec.authority_source_ref = std::string(REDACTED_TEXT);
    }
    if (auto s = sealed(ap.semantic_digest,
                        DigestParts().add_canonical(core).add(ap.authority_references).add(ap.comparisons));
        !s)
        return std::unexpected(s.error());

    auto evidence = project_evidence(header, request.evidence_references, facts);
    if (!evidence) return std::unexpected(evidence.error());
    out.evidence_projection = std::move(*evidence);
    auto drift = drift_records(header, comparisons, reconciled);
    if (!drift) return std::unexpected(drift.error());
    out.drift_projection = std::move(*drift);

    auto& rr = out.reconciliation_report;
    rr.header = header;
    // Reuses the copies already cut for the fact set, so both artifacts show the same content for
    // a fact.
    rr.reconciled_facts = fs.reconciled_facts;
    rr.conflicts = reconciliation.conflicts;
    for (auto& conflict : rr.conflicts) {
        auto match = std::find_if(rr.reconciled_facts.begin(), rr.reconciled_facts.end(), [&](const ReconciledFact& f) {
            return f.canonical_subject == conflict.subject && f.canonical_predicate == conflict.predicate;
        });
        bool redact = match != rr.reconciled_facts.end() ? exceeds_profile(profile, match->classification)
                                                          : profile == ProjectionProfile::PublicArchitecture;
        if (redact) {
            // The whole set is replaced by one marker, which hides how many values competed as
            // well as what they were.
            conflict.candidate_values = {FactValue::redacted()};
            conflict.source_refs = {std::string(REDACTED_TEXT)};
        }
    }
    // Withheld facts are counted too, since the cut leaves their state in place.
    for (const auto& f : rr.reconciled_facts) ++rr.state_counts[f.state];
    if (auto s = sealed(rr.semantic_digest, DigestParts()
                                                .add_canonical(core)
                                                .add(rr.reconciled_facts)
                                                .add(rr.conflicts)
                                                .add(rr.state_counts));
        !s)
        return std::unexpected(s.error());
    return out;
}

}  // namespace vede::engine
