// The projection run: request checks in their fixed order, fact and
// candidate identities, then reconciliation, authority and artifacts. It
// writes nothing and never grants authority.
#include <algorithm>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vede/engine/engine.hpp"
#include "vede/model/text.hpp"

namespace vede::engine {

namespace {

// VedeError holds its message before its code, so the braces swap the two arguments.
VedeError err(VedeErrorCode code, std::string message) { return {std::move(message), code}; }

// One blank part of the three is enough to fail. Callers pick the error code: StaleRevision for
// the request's own revisions, authority references and observations, but the record's own code
// for provenance and evidence.
bool complete(const RecoverySourceRevision& r) {
    return !is_blank(r.component) && !is_blank(r.head) && !is_blank(r.tree);
}


std::string ascii_upper(std::string s) {
    // Only the bytes a to z change, whatever the locale, so multi-byte UTF-8 text passes through
    // intact.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Enters a record in its index; a different record under the same key fails.
template <class Index, class Record>
bool index_once(Index& index, const std::string& key, const Record& record) {
    // emplace leaves an entry that is already there untouched, so an equal duplicate is accepted
    // and the first record stays; a differing one is caught by the comparison.
    auto [it, fresh] = index.emplace(key, record);
    return fresh || it->second == record;
}

// What makes two facts the same claim. Facts that agree on these five members merge into one
// candidate even when their source, time, platform, evidence or classification differ. The member
// order also sets the order of candidate_map, and so of the candidates handed on. The text hashed
// for candidate_id covers the same five and has to stay in step with this list.
struct CandidateKey {
    EntityIdentity subject;
    Predicate predicate;
    FactValue object;
    ProjectionScope scope;
    RecoverySourceRevision revision;
    friend auto operator<=>(const CandidateKey&, const CandidateKey&) = default;
};

}  // namespace

// Both versions must match exactly, and the schema is tested first, so a request wrong in both is
// told of the schema. An empty result means the header is accepted.
std::optional<VedeError> unsupported_header(const VedeRunRequest& request) {
    constexpr std::string_view SCHEMA = "vandr.vede.v1";
    constexpr std::string_view ENGINE = "vede-r0.1";
    const auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };
    if (request.schema_version != SCHEMA)
        return err(VedeErrorCode::ProjectionFailure,
                   "VEDE request schema version is not supported: its `schema_version` is " +
                       quoted(request.schema_version) + ", and this vandr-vede reads " + quoted(SCHEMA) +
                       " only; write the request in that version");
    if (request.engine_version != ENGINE)
        return err(VedeErrorCode::ProjectionFailure,
                   "VEDE request engine version is not supported: its `engine_version` is " +
                       quoted(request.engine_version) + ", and this vandr-vede runs " + quoted(ENGINE) +
                       " only, written so; write the request for it");
    return std::nullopt;
}

// The first failed check ends the run, so a request with several faults reports the earliest in
// this order. The lookups are built before the observations that need them, and observations are
// copied into facts, which leaves the request whole for reconciliation, authority and the
// artifacts.
VedeResult<VedeArtifacts> VedeEngine::project(VedeRunRequest request) {
    // Versions come before any other field, so a request written for another version is told so
    // instead of being blamed for its contents.
    if (auto unsupported = unsupported_header(request)) return std::unexpected(std::move(*unsupported));
    if (is_blank(request.generated_at) || is_blank(request.scope.product) || request.source_revision_set.empty())
        return std::unexpected(err(VedeErrorCode::ProjectionFailure,
                                   "VEDE request requires generated_at, product scope, and source revisions"));
    const std::string stale_message = "source revision omitted component, head, or tree identity";
    for (const auto& r : request.source_revision_set)
        if (!complete(r)) return std::unexpected(err(VedeErrorCode::StaleRevision, stale_message));

    // Observations below are tested only for a non-blank provenance_ref; this index is what
    // reconcile_candidates receives to work with.
    ProvenanceIndex provenance;
    for (const auto& p : request.provenance) {
        if (is_blank(p.provenance_id) || is_blank(p.source_id) || is_blank(p.source_location) ||
            is_blank(p.collection_method) || is_blank(p.collected_at) || is_blank(p.normalization_version))
            return std::unexpected(err(VedeErrorCode::InvalidProvenance,
                                       "provenance record omitted required identity or collection context"));
        if (!complete(p.source_revision))
            return std::unexpected(
                err(VedeErrorCode::InvalidProvenance, "provenance record contains an invalid source revision"));
        if (!index_once(provenance, p.provenance_id, p))
            return std::unexpected(
                err(VedeErrorCode::InvalidProvenance, "conflicting provenance records share one identity"));
    }
    // Has to be filled before the observations are read, since an evidence_ref is looked up here.
    // It serves this function only and is not passed on.
    std::map<std::string, VedeEvidenceReference> evidence;
    for (const auto& e : request.evidence_references) {
        // The prefix is demanded separately, so a digest without "sha256:" is refused whatever
        // forms is_sha256_digest accepts.
        if (is_blank(e.evidence_ref_id) || is_blank(e.evidence_owner) || is_blank(e.artifact_ref) ||
            !is_sha256_digest(e.digest) || !e.digest.starts_with("sha256:") || is_blank(e.timestamp) ||
            is_blank(e.semantic_role))
            return std::unexpected(err(VedeErrorCode::InvalidEvidenceReference,
                                       "evidence reference is malformed or contains a non-SHA-256 digest"));
        if (!complete(e.revision))
            return std::unexpected(
                err(VedeErrorCode::InvalidEvidenceReference, "evidence reference contains an invalid source revision"));
        if (!index_once(evidence, e.evidence_ref_id, e))
            return std::unexpected(
                err(VedeErrorCode::InvalidEvidenceReference, "conflicting evidence references share one identity"));
    }
    AuthorityIndex authorities;
    for (const auto& a : request.authority_references) {
        if (is_blank(a.authority_ref) || is_blank(a.owner.authority) || is_blank(a.owner.owner) ||
            is_blank(a.authority_domain) || is_blank(a.authority_source_ref) || is_blank(a.effective_state))
            return std::unexpected(err(VedeErrorCode::ProjectionFailure,
                                       "authority reference omitted required owner, domain, revision, or state"));
        // The name is searched for anywhere in the owner and in any ASCII case: "my-Vede-team"
        // becomes "MY-VEDE-TEAM" and is refused.
        if (ascii_upper(a.owner.owner).find("VEDE") != std::string::npos)
            return std::unexpected(
                err(VedeErrorCode::ProjectionFailure, "VEDE cannot be registered as an authority owner"));
        if (!complete(a.revision)) return std::unexpected(err(VedeErrorCode::StaleRevision, stale_message));
        if (!index_once(authorities, a.authority_ref, a))
            return std::unexpected(
                err(VedeErrorCode::ProjectionFailure, "conflicting authority references share one identity"));
    }

    // Keyed by fact_id, so facts come out sorted by identity and not in the order the request
    // listed them.
    std::map<std::string, ObservedFact> fact_map;
    for (const auto& o : request.observations) {
        // The whole scope must be equal, not just its product.
        if (!(o.scope == request.scope))
            return std::unexpected(
                err(VedeErrorCode::InvalidObservation, "observation is outside the requested bounded scope"));
        if (is_blank(o.subject.canonical_id) || is_blank(o.subject.namespace_) || is_blank(o.subject.scope) ||
            is_blank(o.source_ref) || is_blank(o.observed_at) || is_blank(o.provenance_ref))
            return std::unexpected(err(VedeErrorCode::UnresolvedIdentity,
                                       "observation omitted canonical identity, source, time, or provenance reference"));
        if (!complete(o.revision_context)) return std::unexpected(err(VedeErrorCode::StaleRevision, stale_message));
        const auto& pv = o.predicate.value;
        bool object_entity = std::holds_alternative<EntityIdentity>(o.object.value);
        // Three shapes pass: an Entity fact with an empty predicate and an entity as object, a
        // Relation fact with a relation kind and an entity as object, and an Attribute fact with a
        // non-blank name and any object.
        bool shape = (o.fact_kind == FactKind::Entity && std::holds_alternative<std::monostate>(pv) && object_entity) ||
                     (o.fact_kind == FactKind::Relation && std::holds_alternative<RelationKind>(pv) && object_entity) ||
                     (o.fact_kind == FactKind::Attribute && std::holds_alternative<std::string>(pv) &&
                      !is_blank(std::get<std::string>(pv)));
        if (!shape)
            return std::unexpected(
                err(VedeErrorCode::InvalidObservation, "fact kind, predicate, and value shape are inconsistent"));
        // After the shape check a string predicate can only be an attribute name. Trimming and
        // ignoring case make " Authorized " fail like "authorized".
        if (auto* name = std::get_if<std::string>(&pv); name && ascii_iequals(trim_unicode(*name), "authorized"))
            return std::unexpected(
                err(VedeErrorCode::InvalidObservation, "an observation cannot declare itself authorized"));
        // The object must be text that begins with "secret-ref:"; an entity or any other kind of
        // value fails as well.
        if (o.classification == DataClassification::SecretReference) {
            auto* text = std::get_if<std::string>(&o.object.value);
            if (!text || !text->starts_with("secret-ref:"))
                return std::unexpected(err(VedeErrorCode::InvalidObservation,
                                           "SECRET_REFERENCE facts may contain references only, never secret values"));
        }
        // Evidence is optional, but a reference that is given must name a record indexed above.
        if (o.evidence_ref && !evidence.contains(*o.evidence_ref))
            return std::unexpected(err(VedeErrorCode::InvalidEvidenceReference,
                                       "observation references unknown evidence " + *o.evidence_ref));
        // The identity is derived from the observation's content, so the same observation sent
        // twice gets the same fact_id and the second is dropped without an error.
        auto digest = canonical_digest(o);
        if (!digest) return std::unexpected(digest.error());
        std::string fact_id = identifier("vede-fact:", *digest);
        if (fact_map.contains(fact_id)) continue;
        fact_map.emplace(fact_id, ObservedFact{fact_id, o});
    }

    std::map<CandidateKey, CandidateFact> candidate_map;
    // Walking by fact_id, not request order, keeps the grouping the same when the observations are
    // shuffled.
    for (const auto& [id, fact] : fact_map) {
        const ObservationInput& f = fact.observation;
        CandidateKey key{f.subject, f.predicate, f.object, f.scope, f.revision_context};
        auto it = candidate_map.find(key);
        if (it == candidate_map.end()) {
            // Builds {"subject":S,"predicate":P,"object":O,"scope":C,"revision":R} by hand. The
            // key names and their order are part of the hashed text, so changing either changes
            // every candidate_id.
            std::string text = "{\"subject\":";
            // The first part has no prefix because its key already opens the text. All five are
            // serialized before the loop starts, and the first failure in this order is returned.
            for (auto part : {std::pair<const char*, VedeResult<std::string>>{nullptr, compact(f.subject)},
                              {",\"predicate\":", compact(f.predicate)},
                              {",\"object\":", compact(f.object)},
                              {",\"scope\":", compact(f.scope)},
                              {",\"revision\":", compact(f.revision_context)}}) {
                if (!part.second) return std::unexpected(part.second.error());
                if (part.first) text += part.first;
                text += *part.second;
            }
            text += "}";
            CandidateFact c;
            c.candidate_id = identifier("vede-candidate:", canonical_digest_of_text(text));
            c.normalized_subject = f.subject;
            c.normalized_predicate = f.predicate;
            c.normalized_object = f.object;
            c.scope = f.scope;
            c.revision_context = f.revision_context;
            c.classification = f.classification;
            it = candidate_map.emplace(key, std::move(c)).first;
        }
        // Runs for new and existing candidates alike, so the fact that created the candidate is
        // recorded too. The sets absorb repeated values.
        CandidateFact& c = it->second;
        c.source_fact_ids.insert(id);
        c.provenance_refs.insert(f.provenance_ref);
        if (f.evidence_ref) c.evidence_refs.insert(*f.evidence_ref);
        c.platforms.insert(f.platform);
        c.observed_at.insert(f.observed_at);
        // Keeps the larger value in the enum's order, so a merged candidate ranks no lower than
        // any of its facts. Reordering DataClassification would change the result.
        c.classification = std::max(c.classification, f.classification);
    }

    std::vector<ObservedFact> facts;
    // The map's facts are moved from here and must not be read afterwards.
    for (auto& [id, f] : fact_map) facts.push_back(std::move(f));
    std::vector<CandidateFact> candidates;
    for (auto& [key, c] : candidate_map) candidates.push_back(std::move(c));

    auto reconciliation = reconcile_candidates(request, facts, candidates, provenance, authorities);
    if (!reconciliation) return std::unexpected(reconciliation.error());
    // Reads the reconciled result, so it has to run before that result is moved into
    // build_artifacts.
    auto comparisons = project_authority(request, reconciliation->reconciled);
    if (!comparisons) return std::unexpected(comparisons.error());
    return build_artifacts(request, std::move(facts), std::move(candidates), std::move(*reconciliation),
                           std::move(*comparisons));
}

// Parts are joined as they are, without quoting, so each must already be JSON text: 1 and "a" give
// [1,"a"], and no parts give [].
std::string digest_of_parts(const std::vector<std::string>& parts) {
    std::string text = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) text += ',';
        text += parts[i];
    }
    text += ']';
    return canonical_digest_of_text(text);
}

// The first failure sticks and later parts are ignored, so calls can be chained without checking
// each one.
DigestParts& DigestParts::add_canonical(const VedeResult<std::string>& text) {
    if (!failure_) {
        if (text) parts_.push_back(*text);
        else failure_ = text.error();
    }
    return *this;
}

// A failure from any earlier add surfaces here, in place of a digest over incomplete parts.
VedeResult<std::string> DigestParts::digest() const {
    if (failure_) return std::unexpected(*failure_);
    return digest_of_parts(parts_);
}

// Only these four header members enter the text, in this fixed order; a digest made from it
// changes if they are reordered.
VedeResult<std::string> header_core(const ArtifactHeader& h) {
    auto schema = compact(h.schema_version), engine = compact(h.engine_version),
         revisions = compact(h.source_revision_set), profile = compact(h.projection_profile);
    for (const auto* part : {&schema, &engine, &revisions, &profile})
        if (!*part) return std::unexpected(part->error());
    return "[" + *schema + "," + *engine + "," + *revisions + "," + *profile + "]";
}

}  // namespace vede::engine
