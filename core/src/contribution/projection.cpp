// The contribution projection: per-person raw counts and weighted scores over
// the selected evidence, sealed by a digest. Pure computation; writes nothing.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contribution/policy.hpp"
#include "contribution/service.hpp"
#include "json/value.hpp"

namespace contribution {

namespace {

using M = ContributionMetric;

// Adds the collaboration metrics on top of an event's main credit. The four conditions are
// independent, so one event can earn the credited user none, some or all of them.
ContributionResult<void> credit_collaboration(SubjectTallies& tallies, const ContributionEvent& e,
                                              const ContributionPolicy* policy) {
    // A share of 1000 is the whole, so the weighted credit equals the metric's weight, short of
    // the clamp in milli_share.
    auto credit = [&](M m) { return credit_contribution(tallies, e.credited_user_id, m, policy, 1000); };
    // Both teams must be known and differ; an event lacking either one earns no cross-team credit.
    // Departments follow the same rule.
    if (e.credited_team_id && e.actor_team_id && *e.credited_team_id != *e.actor_team_id)
        if (auto r = credit(M::CrossTeamUse); !r) return r;
    if (e.credited_department_id && e.actor_department_id && *e.credited_department_id != *e.actor_department_id)
        if (auto r = credit(M::CrossDepartmentUse); !r) return r;
    if (e.project_group_id)
        if (auto r = credit(M::ProjectCollaborationUse); !r) return r;
    if (e.invite_based)
        if (auto r = credit(M::InviteBasedUse); !r) return r;
    return {};
}

// Turns one event into tally credits. Most kinds finish inside the switch; DownstreamUsed alone
// leaves it, to be split between the credited author and the lineage users.
ContributionResult<void> credit_event(SubjectTallies& tallies, const ContributionEvent& e,
                                      const ContributionPolicy* policy) {
    using K = ContributionEventKind;
    auto credit = [&](M m) { return credit_contribution(tallies, e.credited_user_id, m, policy, 1000); };
    switch (e.kind) {
        case K::Originated: return credit(M::Originated);
        case K::Published: return credit(M::Published);
        case K::Downloaded:
            // Downloading one's own work is accepted but earns nothing, and so is deriving from it
            // below. UsedInWork makes no such distinction.
            if (e.actor_user_id == e.credited_user_id) return {};
            return credit(M::DownloadedByOthers);
        case K::UsedInWork:
            if (auto r = credit(M::UsedInWork); !r) return r;
            return credit_collaboration(tallies, e, policy);
        case K::Derived:
            if (e.actor_user_id == e.credited_user_id) return {};
            return credit(M::DerivedByOthers);
        case K::Republished: return credit(M::Republished);
        case K::Invitation: return {};
        case K::DownstreamUsed: break;
    }
    if (auto r = credit_collaboration(tallies, e, policy); !r) return r;
    std::vector<std::string> lineage = e.lineage_user_ids;
    // Sorting brings equal ids together, which unique needs in order to drop them all, so a user
    // listed twice is credited once. The order also decides who receives the leftover units below,
    // making the split independent of the order in the event.
    std::ranges::sort(lineage);
    lineage.erase(std::unique(lineage.begin(), lineage.end()), lineage.end());
    auto author_share = policy ? policy->derivative_author_lineage_share_milli : 1000;
    if (auto r = credit_contribution(tallies, e.credited_user_id, M::DownstreamUse, policy, author_share); !r)
        return r;
    // Without weights there is no pool to divide, so each distinct lineage user simply gets one
    // raw count.
    if (!policy) {
        for (const auto& u : lineage)
            if (auto r = credit_contribution(tallies, u, M::DownstreamUse, nullptr, 1000); !r) return r;
        return {};
    }
    auto it = policy->weights.find(M::DownstreamUse);
    std::uint64_t weight = it == policy->weights.end() ? 0 : static_cast<std::uint64_t>(it->second);
    // The originator share forms one pool for the whole lineage, not an amount per person. It is
    // rounded down separately from the author's part, so weight 5 split 300 to 700 yields 1 and 3,
    // not 5 in total.
    std::int64_t pool = milli_share(weight, policy->originator_lineage_share_milli);
    auto n = static_cast<std::int64_t>(lineage.size());
    std::int64_t q = pool / n;
    // The units lost by the whole division go one each to the first users in sorted order, so the
    // parts add up to the pool. A pool of 700 over three users gives q 233 and rem 1, hence 234,
    // 233 and 233.
    std::int64_t rem = pool - q * n;
    for (std::int64_t i = 0; i < n; ++i) {
        auto& tally = tallies[lineage[static_cast<std::size_t>(i)]];
        // Added to whatever the user already has: an author who also appears in the lineage gets
        // two raw counts from one event, plus both weighted parts.
        tally.raw[M::DownstreamUse] += 1;
        tally.weighted[M::DownstreamUse] += i < rem ? q + 1 : q;
    }
    return {};
}

}  // namespace

// Checks the query, resolves the policy, tallies the evidence, builds one row per credited user
// and finally seals the result. An error at any step ends the call without a partial projection.
ContributionResult<ContributionProjection> compute_projection(const ContributionService& service,
                                                              const PersistedContributionStore& store,
                                                              const ContributionQuery& query) {
    // The end of the period is exclusive, so equal start and end describe an empty period and are
    // refused. The selection must hold from 1 to 10000 references.
    if (query.period.start_inclusive >= query.period.end_exclusive || query.evidence_references.empty() ||
        query.evidence_references.size() > 10000)
        return fail(ContributionErrorCode::InvalidContract, "invalid reporting period or evidence selection");
    if (auto r = check_governed_reference(query.scope.id); !r) return std::unexpected(r.error());
    for (const auto& ref : query.evidence_references)
        if (auto r = check_governed_reference(ref); !r) return std::unexpected(r.error());
    // Points into the caller's store, so the store must stay unchanged while this is in use. Null
    // means raw mode from here on.
    const ContributionPolicy* policy = nullptr;
    if (query.mode == ExportMode::Weighted) {
        if (!query.policy) return fail(ContributionErrorCode::PolicyInvalid, "weighted projection requires exact policy");
        auto revisions = store.policies.find(query.policy->policy_id);
        if (revisions != store.policies.end()) {
            auto exact = revisions->second.find(query.policy->revision);
            if (exact != revisions->second.end()) policy = &exact->second;
        }
        // Only the exact id and revision will do: asking for revision 3 when the store holds 2 and
        // 4 fails instead of picking a neighbour.
        if (!policy)
            return fail(ContributionErrorCode::PolicyNotFound, "exact contribution policy revision not found");
    } else if (query.policy) {
        return fail(ContributionErrorCode::PolicyInvalid, "raw-only projection must not bind a weight policy");
    }

    auto set = build_evidence_set(service, query);
    if (!set) return std::unexpected(set.error());
    SubjectTallies tallies;
    for (const auto& event : set->events)
        if (auto r = credit_event(tallies, event, policy); !r) return std::unexpected(r.error());

    ContributionProjection projection;
    projection.schema_version = std::string(PROJECTION_SCHEMA);
    projection.period = query.period;
    projection.scope = query.scope;
    projection.mode = query.mode;
    // The full policy is copied in, so the digest covers the weights that were applied as well as
    // their id and revision.
    if (policy) projection.policy = *policy;
    const auto& subjects = service.config().subjects;
    projection.rows.reserve(tallies.size());
    // The map yields users in id order, so the rows, and with them the digest, do not depend on
    // the order in which events were credited.
    for (auto& [user, tally] : tallies) {
        ContributionProjectionRow row;
        row.user_id = user;
        row.organization_id = service.config().organization_id;
        auto profile = std::ranges::find(subjects, user, &ContributionSubjectProfile::user_id);
        // A credited user without a profile still gets a row, with the profile fields left at
        // their defaults.
        if (profile != subjects.end()) {
            row.current_department_id = profile->current_department_id;
            row.current_team_id = profile->current_team_id;
            if (query.include_display_name) row.display_name = profile->display_name;
            if (query.include_sso_subject) row.sso_subject_ref = profile->sso_subject_ref;
            row.active = profile->active;
        }
        // The tallies are emptied into the rows here and must not be read afterwards.
        row.raw_metrics = std::move(tally.raw);
        row.weighted_scores_milli = std::move(tally.weighted);
        // The total is set in weighted mode only, so a raw projection does not show a computed
        // score of zero.
        if (policy) {
            std::int64_t total = 0;
            for (const auto& [m, v] : row.weighted_scores_milli) total += v;
            row.total_contribution_score_milli = total;
        }
        projection.rows.push_back(std::move(row));
    }
    projection.evidence_set = std::move(*set);

    json::Object doc;
    // Stores a converted value, or returns false, which stops the chain of calls below at the
    // first field that cannot be converted.
    auto put = [&](const char* key, json::Result<json::Value> v) -> bool {
        if (!v) return false;
        doc.insert_or_assign(key, std::move(*v));
        return true;
    };
    bool ok = put("period", json::to_value(projection.period)) && put("scope", json::to_value(projection.scope)) &&
              put("mode", json::to_value(projection.mode)) && put("policy", json::to_value(projection.policy)) &&
              put("evidence_set", json::to_value(projection.evidence_set)) &&
              put("rows", json::to_value(projection.rows));
    if (!ok) return fail(ContributionErrorCode::InvalidContract, "contribution projection cannot be written");
    // The digest and the id are absent from the document because both are derived from it. Anyone
    // recomputing the digest must leave them out as well.
    doc.insert_or_assign("schema_version", json::Value(projection.schema_version));
    auto digest = canonical_value_digest(json::Value(std::move(doc)));
    if (!digest) return std::unexpected(digest.error());
    projection.projection_digest = *digest;
    // The id reuses the digest without its prefix: sha256:ab12 becomes projection:ab12. Equal
    // content therefore gives an equal id.
    std::string_view hex = projection.projection_digest;
    while (hex.starts_with("sha256:")) hex.remove_prefix(7);
    projection.projection_id = "projection:" + std::string(hex);
    return projection;
}

}  // namespace contribution
