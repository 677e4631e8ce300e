// Fact reconciliation: one reconciled fact per (subject, predicate, scope),
// decided by agreement among current candidates only; authorities are
// reported as context, never used to pick a value.
#include <algorithm>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vede/engine/engine.hpp"
#include "vede/model/text.hpp"

namespace vede::engine {

namespace {

// Groups candidates that speak about the same thing. The defaulted comparison covers all three
// fields, so differing values for one subject and predicate in two scopes form two groups and do
// not conflict.
struct Key {
    EntityIdentity subject;
    Predicate predicate;
    ProjectionScope scope;
    friend auto operator<=>(const Key&, const Key&) = default;
};


}  // namespace

// Each group yields one reconciled fact, and a conflicted group also yields a conflict record. The
// groups hold pointers into candidates, which must outlive the call; the results hold copies.
VedeResult<Reconciliation> reconcile_candidates(const VedeRunRequest& request, const std::vector<ObservedFact>& facts,
                                                const std::vector<CandidateFact>& candidates,
                                                const ProvenanceIndex& provenance, const AuthorityIndex& authorities) {
    std::map<Key, std::vector<const CandidateFact*>> groups;
    for (const auto& c : candidates) groups[Key{c.normalized_subject, c.normalized_predicate, c.scope}].push_back(&c);
    std::map<std::string, const ObservedFact*> fact_index;
    for (const auto& f : facts) fact_index.emplace(f.fact_id, &f);

    Reconciliation out;
    for (auto& [key, list] : groups) {
        std::sort(list.begin(), list.end(),
                  [](const CandidateFact* a, const CandidateFact* b) { return a->candidate_id < b->candidate_id; });
        std::vector<const CandidateFact*> current, stale;
        for (const CandidateFact* c : list) {
            // One unknown provenance reference disqualifies a candidate, while an empty list
            // passes because all_of is true on an empty range. A disqualified candidate cannot
            // affect the value, but it stays in list and still counts towards classification and
            // references.
            bool resolves = std::all_of(c->provenance_refs.begin(), c->provenance_refs.end(),
                                        [&](const std::string& p) { return provenance.contains(p); });
            if (!resolves) continue;
            if (request.source_revision_set.contains(c->revision_context)) current.push_back(c);
            else stale.push_back(c);
        }
        // Collapses equal values, so the size of the set measures agreement: A, A gives one value
        // and a settled fact, while A, A, B gives two and a conflict.
        auto values_of = [](const std::vector<const CandidateFact*>& cs) {
            std::set<FactValue> v;
            for (const auto* c : cs) v.insert(c->normalized_object);
            return v;
        };
        std::set<FactValue> current_values = values_of(current), stale_values = values_of(stale);

        ReconciledFact r;
        std::vector<const CandidateFact*> selected;
        const std::set<FactValue>* selected_values = nullptr;
        // Any current candidate shuts out the stale ones. One current A against two stale B is
        // Supported with A; stale values are weighed only when nothing current remains.
        if (!current.empty()) {
            selected = current;
            selected_values = &current_values;
            r.state = current_values.size() == 1 ? ReconciliationState::Supported : ReconciliationState::Conflicted;
        } else if (!stale.empty()) {
            selected = stale;
            selected_values = &stale_values;
            r.state = stale_values.size() == 1 ? ReconciliationState::Stale : ReconciliationState::Conflicted;
        } else {
            // No candidate had resolvable provenance. All of them are kept as sources, but
            // selected_values stays null, so the code below may read it only in the other states.
            selected = list;
            r.state = ReconciliationState::Insufficient;
        }
        if (r.state == ReconciliationState::Supported || r.state == ReconciliationState::Stale)
            r.canonical_value = *selected_values->begin();

        auto subject = compact(key.subject);
        auto predicate = compact(key.predicate);
        auto scope = compact(key.scope);
        if (!subject) return std::unexpected(subject.error());
        if (!predicate) return std::unexpected(predicate.error());
        if (!scope) return std::unexpected(scope.error());
        // The id depends on the key alone, so a fact keeps it from run to run while its value or
        // state changes. The field order in this text is part of the id.
        const std::string key_text = "{\"subject\":" + *subject + ",\"predicate\":" + *predicate + ",\"scope\":" + *scope + "}";
        r.reconciled_id = identifier("vede-reconciled:", canonical_digest_of_text(key_text));

        TextSet selected_sources, all_sources;
        for (const auto* c : selected) selected_sources.insert(c->source_fact_ids.begin(), c->source_fact_ids.end());
        // The fact takes the highest class of any candidate in the group, including stale and
        // disqualified ones. std::max follows the order of the enumerators, so they must be
        // declared from least to most restricted, starting with PublicSafe.
        r.classification = DataClassification::PublicSafe;
        for (const auto* c : list) {
            all_sources.insert(c->source_fact_ids.begin(), c->source_fact_ids.end());
            r.provenance_refs.insert(c->provenance_refs.begin(), c->provenance_refs.end());
            r.evidence_refs.insert(c->evidence_refs.begin(), c->evidence_refs.end());
            r.classification = std::max(r.classification, c->classification);
        }
        // With a current source f1 and a stale source f2, f1 supports and f2 is listed as
        // conflicting because it was not selected; values are not compared here. In a conflicted
        // group no source supports, and only the selected ones are listed.
        if (r.state == ReconciliationState::Conflicted) {
            r.conflicting_facts = selected_sources;
        } else {
            r.supporting_facts = selected_sources;
            for (const auto& id : all_sources)
                if (!selected_sources.contains(id)) r.conflicting_facts.insert(id);
        }
        r.canonical_subject = key.subject;
        r.canonical_predicate = key.predicate;
        r.reconciliation_method = "TYPED_IDENTITY_SCOPE_REVISION_AUTHORITY_SEPARATION";
        r.reconciliation_version = "vede-r0.1";

        if (r.state == ReconciliationState::Conflicted) {
            ConflictRecord c;
            c.subject = key.subject;
            c.predicate = key.predicate;
            for (const auto& id : selected_sources)
                if (auto it = fact_index.find(id); it != fact_index.end()) c.source_refs.insert(it->second->observation.source_ref);
            // An authority is context when its domain equals the predicate's token, ignoring ASCII
            // case. The state was settled above, so this cannot change the outcome.
            const std::string token = key.predicate.token();
            for (const auto& [ref, a] : authorities)
                if (ascii_iequals(a.authority_domain, token)) c.authority_context.insert(ref);
            // Never null here, since both branches that can set Conflicted also set
            // selected_values.
            c.candidate_values = *selected_values;
            c.evidence_refs = r.evidence_refs;
            c.resolution_state = ConflictResolutionState::Unresolved;
            auto values = compact(c.candidate_values);
            auto sources = compact(c.source_refs);
            auto context = compact(c.authority_context);
            if (!values) return std::unexpected(values.error());
            if (!sources) return std::unexpected(sources.error());
            if (!context) return std::unexpected(context.error());
            // Unlike the reconciled id, this one covers the competing values, their sources and
            // the authority context, so it changes when the substance of the dispute does.
            c.conflict_id = identifier("vede-conflict:", digest_of_parts({key_text, *values, *sources, *context}));
            out.conflicts.push_back(std::move(c));
        }
        out.reconciled.push_back(std::move(r));
    }
    std::sort(out.reconciled.begin(), out.reconciled.end(),
              [](const ReconciledFact& a, const ReconciledFact& b) { return a.reconciled_id < b.reconciled_id; });
    std::sort(out.conflicts.begin(), out.conflicts.end(),
              [](const ConflictRecord& a, const ConflictRecord& b) { return a.conflict_id < b.conflict_id; });
    return out;
}

// Compares each reconciled fact with the authority references that govern it, then adds a record
// for each reference that governed none. It reports agreement or difference and leaves the facts
// as they are.
VedeResult<std::vector<AuthorityProjectionRecord>> project_authority(const VedeRunRequest& request,
                                                                     const std::vector<ReconciledFact>& reconciled) {
    std::set<std::string> used;
    std::vector<AuthorityProjectionRecord> records;
    auto copy_reference = [](AuthorityProjectionRecord& rec, const VedeAuthorityReference& a) {
        rec.authority_ref = a.authority_ref;
        rec.authority_owner = a.owner_type;
        rec.authority_source_ref = a.authority_source_ref;
        rec.authority_revision = a.revision;
        rec.current_effective_value = a.current_effective_value;
    };
    for (const auto& f : reconciled) {
        const std::string token = f.canonical_predicate.token();
        std::vector<const VedeAuthorityReference*> governing;
        for (const auto& a : request.authority_references)
            if (ascii_iequals(a.authority_domain, token) && a.scope.product == request.scope.product) {
                governing.push_back(&a);
                // Marked even when several references govern the same fact, so none of them
                // returns below as declared only.
                used.insert(a.authority_ref);
            }
        ComparisonState state;
        if (governing.empty()) {
            state = f.state == ReconciliationState::Stale ? ComparisonState::Stale : ComparisonState::ObservedOnly;
        } else if (governing.size() > 1) {
            // With several governing references none is preferred: the state is Conflict, and the
            // record names no reference.
            state = ComparisonState::Conflict;
        } else {
            const auto& a = *governing.front();
            // The order of these tests decides the state. A reference from a revision outside the
            // request is Stale even if the fact is conflicted, and a non-canonical owner gives
            // Unknown before values are compared, so it can never produce a Match.
            if (!request.source_revision_set.contains(a.revision)) {
                state = ComparisonState::Stale;
            } else if (f.state == ReconciliationState::Conflicted) {
                state = ComparisonState::Conflict;
            } else if (f.state == ReconciliationState::Insufficient) {
                state = ComparisonState::Unknown;
            } else if (f.state == ReconciliationState::Stale) {
                state = ComparisonState::Stale;
            } else if (!a.owner.canonical) {
                state = ComparisonState::Unknown;
            } else if (!a.current_effective_value) {
                state = ComparisonState::DeclaredOnly;
            } else if (!f.canonical_value) {
                // Guards the dereference below, as the value is optional.
                state = ComparisonState::Conflict;
            } else {
                state = *a.current_effective_value == *f.canonical_value ? ComparisonState::Match : ComparisonState::Conflict;
            }
        }
        AuthorityProjectionRecord rec;
        rec.reconciled_fact_id = f.reconciled_id;
        if (governing.size() == 1) copy_reference(rec, *governing.front());
        rec.reconciled_value = f.canonical_value;
        rec.comparison_state = state;
        // With no governing reference or several, authority_ref is empty, and the state in the
        // digest still tells the two cases apart.
        auto id = DigestParts().add(f.reconciled_id).add(rec.authority_ref).add(state).digest();
        if (!id) return std::unexpected(id.error());
        rec.authority_projection_id = identifier("vede-authority-projection:", *id);
        records.push_back(std::move(rec));
    }
    for (const auto& a : request.authority_references) {
        if (used.contains(a.authority_ref)) continue;
        AuthorityProjectionRecord rec;
        copy_reference(rec, a);
        rec.comparison_state = ComparisonState::DeclaredOnly;
        // Two parts are hashed here against three for a fact's record, so the two kinds of record
        // never hash the same array.
        auto id = DigestParts().add(a.authority_ref).add(std::string("DECLARED_ONLY")).digest();
        if (!id) return std::unexpected(id.error());
        rec.authority_projection_id = identifier("vede-authority-projection:", *id);
        records.push_back(std::move(rec));
    }
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.authority_projection_id < b.authority_projection_id;
    });
    return records;
}

}  // namespace vede::engine
