/*
 * Seals, checks and applies contribution policies, and builds a store from a list of them. The
 * digest is computed over a policy's other fields, and validation recomputes it to detect a
 * changed policy. Store building runs that validation on each policy before filing it by id and
 * revision. Crediting is separate: it adds one metric to one user's tally and, when a policy is
 * given, scales the metric's weight through the shared milli arithmetic.
 */
#include "contribution/policy.hpp"

#include <cstdint>
#include <expected>
#include <limits>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace contribution {

// The policy_digest field itself is left out of the document, because a digest cannot cover its
// own value. A new policy field must be added here too, or changes to it would go unnoticed by
// validate_policy.
ContributionResult<std::string> policy_digest(const ContributionPolicy& policy) {
    json::Object weights;
    for (const auto& [metric, weight] : policy.weights)
        weights.insert_or_assign(std::string(json::enum_name(metric)), json::Value(weight));
    json::Object doc;
    doc.insert_or_assign("schema_version", json::Value(policy.schema_version));
    doc.insert_or_assign("policy_id", json::Value(policy.policy_id));
    doc.insert_or_assign("revision", json::Value(policy.revision));
    doc.insert_or_assign("organization_id", json::Value(policy.organization_id));
    doc.insert_or_assign("weights", json::Value(std::move(weights)));
    doc.insert_or_assign("originator_lineage_share_milli", json::Value(policy.originator_lineage_share_milli));
    doc.insert_or_assign("derivative_author_lineage_share_milli",
                         json::Value(policy.derivative_author_lineage_share_milli));
    doc.insert_or_assign("created_by", json::Value(policy.created_by));
    doc.insert_or_assign("created_at", json::Value(policy.created_at));
    return canonical_value_digest(json::Value(std::move(doc)));
}

ContributionResult<void> validate_policy(const ContributionPolicy& policy) {
    if (policy.schema_version != POLICY_SCHEMA || policy.revision == 0)
        return fail(ContributionErrorCode::PolicyInvalid, "unsupported policy identity");
    if (auto r = check_governed_reference(policy.policy_id); !r) return r;
    if (auto r = check_governed_reference(policy.organization_id); !r) return r;
    if (auto r = check_stable_subject(policy.created_by); !r) return r;
    // An exact count plus a successful lookup of each value from 0 to METRIC_COUNT - 1 means no
    // metric is missing and no extra key is present. This relies on the enum values running from 0
    // without gaps.
    bool weights_ok = policy.weights.size() == METRIC_COUNT;
    for (std::size_t m = 0; weights_ok && m < METRIC_COUNT; ++m) {
        auto it = policy.weights.find(static_cast<ContributionMetric>(m));
        weights_ok = it != policy.weights.end() && it->second >= 0 && it->second <= 1'000'000;
    }
    auto o = policy.originator_lineage_share_milli;
    auto d = policy.derivative_author_lineage_share_milli;
    // The two shares divide one whole of 1000: 300 and 700 pass, 300 and 600 do not.
    if (!weights_ok || o < 0 || o > 1000 || d < 0 || d > 1000 || o + d != 1000)
        return fail(ContributionErrorCode::PolicyInvalid, "invalid contribution weights or lineage shares");
    // An empty digest marks a policy not yet sealed, which passes once its fields are valid.
    if (policy.policy_digest.empty()) return {};
    auto digest = policy_digest(policy);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != policy.policy_digest)
        return fail(ContributionErrorCode::PolicyInvalid, "contribution policy digest mismatch");
    return {};
}

std::int64_t milli_share(std::uint64_t weight, std::int64_t share_milli) {
    // The product is formed in 128 bits so that it cannot wrap before it is clamped. Weight 2500
    // at share 300 gives 750000, then 750; weight 5 at share 300 gives 1500, then 1.
    __int128 product = static_cast<__int128>(weight) * share_milli;
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    std::int64_t held = product > hi ? hi : product < lo ? lo : static_cast<std::int64_t>(product);
    return held / 1000;
}

ContributionResult<void> credit_contribution(SubjectTallies& tallies, const std::string& user_id,
                                             ContributionMetric metric, const ContributionPolicy* policy,
                                             std::int64_t share_milli) {
    if (auto r = check_stable_subject(user_id); !r) return r;
    // The entry is created only after the id check, so a refused user leaves no empty tally
    // behind.
    auto& tally = tallies[user_id];
    // The raw count rises by one whatever the share is; the share affects the weighted score
    // alone.
    tally.raw[metric] += 1;
    if (policy) {
        auto it = policy->weights.find(metric);
        std::uint64_t weight = it == policy->weights.end() ? 0 : static_cast<std::uint64_t>(it->second);
        tally.weighted[metric] += milli_share(weight, share_milli);
    }
    return {};
}

ContributionResult<PersistedContributionStore> build_contribution_store(const std::string& organization_id,
                                                                      const std::vector<ContributionPolicy>& policies) {
    PersistedContributionStore store;
    store.schema_version = std::string(STORE_SCHEMA);
    store.organization_id = organization_id;
    store.next_export_sequence = 1;
    for (const auto& policy : policies) {
        if (auto r = validate_policy(policy); !r) return std::unexpected(r.error());
        if (policy.organization_id != organization_id)
            return fail(ContributionErrorCode::PolicyInvalid, "policy organization does not match store");
        auto& revisions = store.policies[policy.policy_id];
        // try_emplace keeps the entry already there and reports false, so a repeated id and
        // revision fails even when both policies are identical. Different revisions of one id sit
        // side by side.
        if (!revisions.try_emplace(policy.revision, policy).second)
            return fail(ContributionErrorCode::PolicyInvalid, "duplicate policy revision");
    }
    return store;
}

}  // namespace contribution
