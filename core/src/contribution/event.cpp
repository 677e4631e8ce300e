/*
 * Checks contribution events and turns a valid one into a ledger write request.
 * into_ets_write_request validates first, copies the event into text entries of the request's
 * context, and puts the event's digest in the payload. build_evidence_set later rebuilds the event
 * from those entries and compares digests, so a change to a key, a text form or the digest input
 * must be made on both sides.
 */
#include "contribution/event.hpp"

#include <expected>
#include <set>
#include <string_view>
#include <utility>

#include "json/value.hpp"

namespace contribution {

ContributionResult<void> validate_event(const ContributionEvent& e) {
    // A time of zero counts as not set and is refused along with a foreign schema.
    if (e.schema_version != EVENT_SCHEMA || e.occurred_at == 0)
        return fail(ContributionErrorCode::InvalidContract, "unsupported contribution event");
    if (auto r = check_governed_reference(e.semantic_event_id); !r) return r;
    if (auto r = check_stable_subject(e.actor_user_id); !r) return r;
    if (auto r = check_stable_subject(e.credited_user_id); !r) return r;
    for (const auto* text : {&e.organization_id, &e.asset_id, &e.asset_revision})
        if (auto r = check_governed_reference(*text); !r) return r;
    // An absent optional is fine, but one that is present and empty is refused, since the
    // reference check rejects empty text.
    for (const auto* opt : {&e.publication_id, &e.work_id, &e.credited_department_id, &e.credited_team_id,
                            &e.actor_department_id, &e.actor_team_id, &e.project_group_id})
        if (*opt)
            if (auto r = check_governed_reference(**opt); !r) return r;
    auto lineage_invalid = [] { return fail(ContributionErrorCode::InvalidContract, "invalid lineage user identity"); };
    // Downstream use needs at least one lineage user other than the credited one. With user:a
    // credited, an empty list or just user:a fails, while user:a with user:b passes.
    if (e.kind == ContributionEventKind::DownstreamUsed) {
        bool other = false;
        for (const auto& u : e.lineage_user_ids) other = other || u != e.credited_user_id;
        if (!other) return lineage_invalid();
    }
    // 32 users pass and 33 fail, before the duplicate check does any work.
    if (e.lineage_user_ids.size() > 32) return lineage_invalid();
    // The views point into the event's own strings, which outlive the set.
    std::set<std::string_view> seen;
    for (const auto& u : e.lineage_user_ids)
        if (!seen.insert(u).second) return lineage_invalid();
    // A malformed lineage id is reported with the lineage message, not the subject check's own.
    for (const auto& u : e.lineage_user_ids)
        if (!check_stable_subject(u)) return lineage_invalid();
    return {};
}

ContributionResult<std::string> semantic_digest(const ContributionEvent& event) {
    // Members are written in declaration order here, not sorted as in canonical_value_digest.
    // Reordering or renaming one changes the digest and makes stored records fail the comparison
    // in build_evidence_set.
    auto text = json::to_compact(event);
    if (!text) return fail(ContributionErrorCode::InvalidContract, text.error().to_string());
    return sha256_prefixed_hex(*text);
}

ContributionResult<ets::EtsWriteRequest> into_ets_write_request(ContributionEvent event,
                                                                std::optional<std::string> parent_record_id) {
    if (auto r = validate_event(event); !r) return std::unexpected(r.error());
    ets::EtsWriteRequest request;
    request.work_id = event.work_id ? *event.work_id : "work:contribution:" + event.semantic_event_id;
    auto& c = request.legitimacy_context;
    c["contribution_event_schema"] = std::string(EVENT_SCHEMA);
    c["semantic_event_id"] = event.semantic_event_id;
    c["organization_id"] = event.organization_id;
    c["actor_user_id"] = event.actor_user_id;
    c["credited_user_id"] = event.credited_user_id;
    c["asset_id"] = event.asset_id;
    c["asset_revision"] = event.asset_revision;
    c["event_kind"] = std::string(json::enum_name(event.kind));
    c["action_status"] = std::string(json::enum_name(event.action_status));
    c["occurred_at"] = std::to_string(event.occurred_at);
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        // An absent value leaves no key at all, so rebuild_event gets an empty optional back and
        // not an empty string.
        if (v) c[key] = *v;
    };
    put("publication_id", event.publication_id);
    put("credited_department_id", event.credited_department_id);
    put("credited_team_id", event.credited_team_id);
    put("actor_department_id", event.actor_department_id);
    put("actor_team_id", event.actor_team_id);
    put("project_group_id", event.project_group_id);
    // An empty list writes no key, because splitting an empty text would give back one empty user
    // id. The comma is unambiguous, since validate_event has refused ids that contain one.
    if (!event.lineage_user_ids.empty()) {
        std::string joined;
        for (const auto& u : event.lineage_user_ids) {
            if (!joined.empty()) joined += ',';
            joined += u;
        }
        c["lineage_user_ids"] = std::move(joined);
    }
    // rebuild_event accepts exactly these two words.
    c["invite_based"] = event.invite_based ? "true" : "false";
    auto digest = semantic_digest(event);
    if (!digest) return std::unexpected(digest.error());
    json::Object payload;
    payload.insert_or_assign("outcome", json::Value(std::string(json::enum_name(event.action_status))));
    payload.insert_or_assign("status", json::Value(std::string(EVENT_PAYLOAD_STATUS)));
    payload.insert_or_assign("evidence_references", json::Value(json::Array{json::Value(event.semantic_event_id)}));
    payload.insert_or_assign("result_digest", json::Value(*digest));
    request.payload = json::Value(std::move(payload));
    // The subject is the actor, not the credited user; build_evidence_set refuses a record where
    // the two differ.
    request.subject_id = event.actor_user_id;
    // The source, the authority reference and the Execution type below are what
    // authorized_event_record looks for before it lets a record count as an event.
    request.source_identity = std::string(EVENT_SOURCE_IDENTITY);
    request.authority_references = {std::string(EVENT_AUTHORITY_REFERENCE)};
    request.execution_id = "execution:contribution:" + event.semantic_event_id;
    request.parent_record_id = std::move(parent_record_id);
    request.record_type = ets::EtsRecordType::Execution;
    return request;
}

}  // namespace contribution
