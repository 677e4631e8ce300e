// Contribution policies: the weight of each metric, the lineage split, the
// digest that seals a policy, and crediting one metric to one user.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "contribution/errors.hpp"
#include "contribution/records.hpp"

namespace contribution {

ContributionResult<std::string> policy_digest(const ContributionPolicy& policy);
ContributionResult<void> validate_policy(const ContributionPolicy& policy);

struct SubjectTally {
    std::map<ContributionMetric, std::uint64_t> raw;
    std::map<ContributionMetric, std::int64_t> weighted;
};
using SubjectTallies = std::map<std::string, SubjectTally>;

// share * weight, held to the signed 64-bit range, then divided by 1000 toward zero.
std::int64_t milli_share(std::uint64_t weight, std::int64_t share_milli);

ContributionResult<void> credit_contribution(SubjectTallies& tallies, const std::string& user_id,
                                             ContributionMetric metric, const ContributionPolicy* policy,
                                             std::int64_t share_milli);

// A new store of one organization with its initial policies (nothing written).
ContributionResult<PersistedContributionStore> build_contribution_store(const std::string& organization_id,
                                                                      const std::vector<ContributionPolicy>& policies);

}  // namespace contribution
