// The evidence set: the named ledger records, each proved to be an intact
// contribution event, rebuilt into events, selected by organization, period
// and scope, and sealed by a digest. Reads the ledger; writes nothing.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contribution/event.hpp"
#include "contribution/service.hpp"
#include "ets/ledger.hpp"
#include "json/value.hpp"

namespace contribution {

namespace {

ContributionError evidence(std::string message) {
    return ContributionError{std::move(message), ContributionErrorCode::EvidenceInvalid};
}

bool parse_u64(std::string_view text, std::uint64_t& out) {
    // One leading plus sign is accepted; a plus sign alone is left empty and refused on the next
    // line.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    // The wider type lets the bound be tested after each digit without wrapping: v is at most 2^64
    // - 1 before the step, so v * 10 + 9 still fits. 18446744073709551615 passes and
    // 18446744073709551616 is refused.
    unsigned __int128 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > std::numeric_limits<std::uint64_t>::max()) return false;
    }
    out = static_cast<std::uint64_t>(v);
    return true;
}

template <class E>
bool enum_from_name(std::string_view name, E& out) {
    // Going through the JSON reader keeps the accepted names in one place, with no second table of
    // names here.
    auto parsed = json::from_value<E>(json::Value(std::string(name)));
    if (!parsed) return false;
    out = *parsed;
    return true;
}

// The inverse of into_ets_write_request.
ContributionResult<ContributionEvent> rebuild_event(const ets::EtsRecord& record) {
    const auto& c = record.legitimacy_context;
    // Returns a pointer into the record's own map, or null when the key is missing, so a missing
    // key and an empty value stay distinct.
    auto get = [&](const char* key) -> const std::string* {
        auto it = c.find(key);
        return it == c.end() ? nullptr : &it->second;
    };
    auto optional = [&](const char* key) -> std::optional<std::string> {
        auto* v = get(key);
        return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    ContributionEvent e;
    const std::string* v = nullptr;
    // Each call replaces v, so a value must be used before the next key is required. On failure v
    // is null, and the caller returns at once.
    auto require = [&](const char* key) -> bool {
        v = get(key);
        return v != nullptr;
    };
    auto missing = [](const char* key) { return std::unexpected(evidence(std::string("missing contribution context ") + key)); };
    if (!require("contribution_event_schema")) return missing("contribution_event_schema");
    e.schema_version = *v;
    if (!require("semantic_event_id")) return missing("semantic_event_id");
    e.semantic_event_id = *v;
    if (!require("event_kind")) return missing("event_kind");
    if (!enum_from_name(*v, e.kind)) return std::unexpected(evidence("unknown contribution event kind"));
    // These five are plain text copied unchanged; their form is judged by validate_event at the
    // end.
    for (auto [key, dst] : {std::pair{"actor_user_id", &e.actor_user_id}, std::pair{"credited_user_id", &e.credited_user_id},
                            std::pair{"organization_id", &e.organization_id}, std::pair{"asset_id", &e.asset_id},
                            std::pair{"asset_revision", &e.asset_revision}}) {
        if (!require(key)) return missing(key);
        *dst = *v;
    }
    e.publication_id = optional("publication_id");
    e.work_id = record.work_id;
    e.credited_department_id = optional("credited_department_id");
    e.credited_team_id = optional("credited_team_id");
    e.actor_department_id = optional("actor_department_id");
    e.actor_team_id = optional("actor_team_id");
    if (auto* lineage = get("lineage_user_ids")) {
        std::size_t start = 0;
        while (true) {
            auto comma = lineage->find(',', start);
            // On the last piece comma is npos, and the oversized count makes substr stop at the
            // end of the text. For "user:a,user:b" the comma is at 6: the first piece is substr(0,
            // 6), then start is 7 and the rest is taken.
            e.lineage_user_ids.push_back(lineage->substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    e.project_group_id = optional("project_group_id");
    if (!require("invite_based")) return missing("invite_based");
    // Other spellings such as "1" or "True" are refused, not read as false.
    if (*v != "true" && *v != "false") return std::unexpected(evidence("invalid invite-based contribution context"));
    e.invite_based = *v == "true";
    if (!require("action_status")) return missing("action_status");
    if (!enum_from_name(*v, e.action_status)) return std::unexpected(evidence("invalid contribution action status"));
    if (!require("occurred_at")) return missing("occurred_at");
    if (!parse_u64(*v, e.occurred_at)) return std::unexpected(evidence("invalid contribution event timestamp"));
    // The full event rules run again on the rebuilt value, so ledger text gets the same checks as
    // a new event. A failure here keeps validate_event's InvalidContract code, unlike the
    // EvidenceInvalid errors above.
    if (auto r = validate_event(e); !r) return std::unexpected(r.error());
    return e;
}

bool authorized_event_record(const ets::EtsRecord& r) {
    if (r.record_type != ets::EtsRecordType::Execution || r.source_identity != EVENT_SOURCE_IDENTITY) return false;
    // The reference only has to be among those listed; a record may carry others as well.
    if (std::ranges::find(r.authority_references, EVENT_AUTHORITY_REFERENCE) == r.authority_references.end())
        return false;
    auto it = r.legitimacy_context.find("contribution_event_schema");
    return it != r.legitimacy_context.end() && it->second == EVENT_SCHEMA;
}

bool matches_scope(const ContributionEvent& e, const ContributionScope& scope) {
    switch (scope.kind) {
        case ContributionScopeKind::Organization: return e.organization_id == scope.id;
        // Scopes follow the credited side, not the actor's. An event with no department, team or
        // project equals no id and so falls outside such a scope.
        case ContributionScopeKind::Department: return e.credited_department_id == scope.id;
        case ContributionScopeKind::Team: return e.credited_team_id == scope.id;
        case ContributionScopeKind::Project: return e.project_group_id == scope.id;
        case ContributionScopeKind::User: return e.credited_user_id == scope.id;
    }
    // Reached only by a kind outside the enumeration, which then selects nothing.
    return false;
}

}  // namespace

// Works in three passes: prove each record, order the pairs by time, then filter and count. One
// missing or failing record refuses the whole set, whereas an intact event outside the query is
// merely left out. The digest is taken last, over the outcome of all three.
ContributionResult<EvidenceSet> build_evidence_set(const ContributionService& service, const ContributionQuery& query) {
    EvidenceSet set;
    std::vector<std::string> ids = query.evidence_references;
    // Taken before duplicates are dropped: references b, a, b give 3 supplied and 2 resolved.
    set.supplied_reference_count = ids.size();
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Set ahead of the lookup, yet it holds for a returned set, because an unresolved reference
    // below ends the call.
    set.resolved_event_count = ids.size();

    // One verified read of the ledger for all references.
    auto records = service.ledger().resolve_records(ids);
    if (!records) return std::unexpected(evidence(records.error().to_string()));
    struct Pair {
        ets::EtsRecord record;
        ContributionEvent event;
    };
    std::vector<Pair> pairs;
    pairs.reserve(ids.size());
    for (auto& resolved : *records) {
        if (!resolved) return std::unexpected(evidence("ETS contribution reference not found"));
        auto& record = *resolved;
        if (!authorized_event_record(record))
            return std::unexpected(evidence("ETS record is not an authorized contribution event"));
        auto event = rebuild_event(record);
        if (!event) return std::unexpected(event.error());
        // The digest is computed afresh from the rebuilt event and compared with the one stored in
        // the payload, so a context entry changed after writing shows up as a mismatch.
        auto digest = semantic_digest(*event);
        if (!digest) return std::unexpected(digest.error());
        // A payload that is no object gives null and ends in the same mismatch error as a missing
        // or non-text digest.
        const json::Value* result = record.payload.is_object() ? record.payload.get("result_digest") : nullptr;
        if (!result || !result->is_string() || result->as_string() != *digest)
            return std::unexpected(evidence("contribution event semantic digest mismatch"));
        const auto& c = record.legitimacy_context;
        auto sid = c.find("semantic_event_id");
        auto org = c.find("organization_id");
        // subject_id lies outside the event, so the digest comparison does not cover it; it is
        // tied to the actor here.
        if (record.subject_id != event->actor_user_id || sid == c.end() || sid->second != event->semantic_event_id ||
            org == c.end() || org->second != event->organization_id)
            return std::unexpected(evidence("ETS contribution context mismatch"));
        pairs.push_back(Pair{std::move(record), std::move(*event)});
    }
    // Time comes first and the record id settles ties, so the order depends on the records and not
    // on how the caller listed them. That order decides which duplicate survives below and how
    // resolved_records is written into the digest.
    std::ranges::stable_sort(pairs, [](const Pair& a, const Pair& b) {
        if (a.event.occurred_at != b.event.occurred_at) return a.event.occurred_at < b.event.occurred_at;
        return a.record.record_id < b.record.record_id;
    });

    std::set<std::string> seen;
    json::Array resolved_records;
    resolved_records.reserve(pairs.size());
    for (auto& p : pairs) {
        // Added before the filters, so a record left out of the selection still counts in the
        // set's digest: changing the list of references changes the digest even when the same
        // events are selected.
        resolved_records.push_back(
            json::Value(json::Array{json::Value(p.record.record_id), json::Value(p.record.canonical_digest)}));
        const auto& e = p.event;
        if (e.organization_id != service.config().organization_id) continue;
        // The period is half open: for 100 to 200, an event at 100 is in and one at 200 is out, so
        // adjoining periods never share an event.
        if (e.occurred_at < query.period.start_inclusive || e.occurred_at >= query.period.end_exclusive) continue;
        if (!matches_scope(e, query.scope)) continue;
        // Denied and invalidated events are counted before the duplicate check, so they do not use
        // up a semantic id: an accepted record of the same event is still selected.
        if (e.action_status == ContributionActionStatus::Denied) {
            ++set.denied_event_count;
            continue;
        }
        if (e.action_status == ContributionActionStatus::Invalidated) {
            ++set.invalidated_event_count;
            continue;
        }
        // The earliest record of a semantic event wins, by the sort above; later ones only raise
        // the counter.
        if (!seen.insert(e.semantic_event_id).second) {
            ++set.deduplicated_event_count;
            continue;
        }
        // Ids and events are pushed together but part ways below: the ids get sorted, while the
        // events stay in time order. An index into one list must not be used on the other.
        set.selected_record_ids.push_back(p.record.record_id);
        set.events.push_back(std::move(p.event));
    }
    set.selected_event_count = set.events.size();
    std::ranges::sort(set.selected_record_ids);

    auto period = json::to_value(query.period);
    auto scope = json::to_value(query.scope);
    if (!period || !scope) return fail(ContributionErrorCode::InvalidContract, "contribution record cannot be written");
    json::Array selected;
    for (const auto& id : set.selected_record_ids) selected.push_back(json::Value(id));
    // Insertion order does not matter, since the object keeps its members sorted by key. The
    // member names and the set of members do matter, as they are part of the hashed text.
    json::Object doc;
    doc.insert_or_assign("schema_version", json::Value(std::string(EVIDENCE_SET_SCHEMA)));
    doc.insert_or_assign("period", std::move(*period));
    doc.insert_or_assign("scope", std::move(*scope));
    doc.insert_or_assign("resolved_records", json::Value(std::move(resolved_records)));
    doc.insert_or_assign("selected_record_ids", json::Value(std::move(selected)));
    doc.insert_or_assign("denied_event_count", json::Value(set.denied_event_count));
    doc.insert_or_assign("invalidated_event_count", json::Value(set.invalidated_event_count));
    auto digest = canonical_value_digest(json::Value(std::move(doc)));
    if (!digest) return std::unexpected(digest.error());
    set.evidence_set_digest = *digest;
    // Drops the algorithm prefix, so the set's id is "evidence-set:" followed by the bare
    // hexadecimal digits of its digest.
    std::string_view hex = set.evidence_set_digest;
    while (hex.starts_with("sha256:")) hex.remove_prefix(7);
    set.evidence_set_id = "evidence-set:" + std::string(hex);
    return set;
}

}  // namespace contribution
