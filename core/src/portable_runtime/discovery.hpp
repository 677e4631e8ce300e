// What a read-only probe found for one runtime definition, sealed into a
// reproducible discovery result: checked candidates with content-derived
// identities, a discovery state, and an identity of its own. Nothing is
// selected or bound here.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "portable_runtime/contracts.hpp"

namespace portable_runtime {

std::expected<RuntimeCandidate, std::string> portable_candidate_identity(const RuntimeDefinition& definition,
                                                                         PortableCandidateObservation observation);

std::expected<EnvironmentDiscoveryResult, std::string> resolve_portable_discovery(
    const RuntimeDefinition& definition, const std::string& environment_fingerprint,
    std::vector<PortableCandidateObservation> observations, const std::string& observed_at, bool timed_out,
    bool cancelled);

}  // namespace portable_runtime
