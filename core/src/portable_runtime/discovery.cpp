/*
 * Turns probe observations for one runtime definition into a discovery result whose ids are
 * derived from its content by SHA-256. The resolving function validates the definition, passes
 * each observation through the identity function, sorts the candidates by id, refuses duplicates
 * and then hashes the whole set. A helper reduces the candidates to a single state word. Nothing
 * is kept between calls, and the first failed check ends the call with an error code and no
 * partial result.
 */
#include "portable_runtime/discovery.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "headless/domain/text_checks.hpp"
#include "headless/util/compact_array.hpp"
#include "headless/util/util.hpp"
#include "portable_runtime/store.hpp"
#include "headless/util/text_lists.hpp"
#include "error/fail.hpp"

namespace portable_runtime {

namespace {

using headless::util::sort_unique;

using headless::domain::is_blank;

using error::fail;
constexpr std::array<std::string_view, 9> AVAILABILITY_STATES = {
    "READY",          "NOT_INSTALLED",       "HANDOFF_READY",        "POLICY_BLOCKED",          "INSTALLED_NOT_READY",
    "RESULT_RETURN_READY", "VERSION_INCOMPATIBLE", "PREREQUISITE_MISSING", "AUTHENTICATION_REQUIRED"};

// Only the two named words close a prerequisite; an empty or unknown text counts as open.
bool prerequisite_open(const std::string& state) { return state != "READY" && state != "NOT_APPLICABLE"; }

// The order of the tests sets precedence: a failed probe wins over whatever candidates it still
// found, and readiness is judged only when there is exactly one candidate.
std::string state_of(const std::vector<RuntimeCandidate>& candidates, bool failed) {
    if (failed) return "DISCOVERY_FAILED";
    if (candidates.empty()) return "NO_CANDIDATE";
    if (candidates.size() > 1) return "MULTIPLE_CANDIDATES";
    const auto& c = candidates.front();
    const bool any_open = std::ranges::any_of(c.prerequisite_observations,
                                              [](const auto& p) { return prerequisite_open(p.second); });
    // A candidate marked READY with one prerequisite still at "MISSING" does not pass here;
    // any_open carries it down to PREREQUISITE_MISSING.
    if (c.availability_state == "READY" && !any_open) return "READY_FOR_SELECTION";
    // Tested ahead of the prerequisite branch, so a policy block stays visible even when a
    // prerequisite is open as well.
    if (c.availability_state == "POLICY_BLOCKED") return "POLICY_BLOCKED";
    if (c.availability_state == "INSTALLED_NOT_READY" || c.availability_state == "PREREQUISITE_MISSING" ||
        c.availability_state == "AUTHENTICATION_REQUIRED" || any_open) {
        return "PREREQUISITE_MISSING";
    }
    // What reaches this point has no open prerequisite but is not ready either, for example
    // HANDOFF_READY or VERSION_INCOMPATIBLE; availability_state on the candidate tells them apart.
    return "CANDIDATE_FOUND";
}

}  // namespace

// The observation is taken by value because its lists are sorted in place and its fields are then
// moved into the candidate.
std::expected<RuntimeCandidate, std::string> portable_candidate_identity(const RuntimeDefinition& definition,
                                                                         PortableCandidateObservation o) {
    if (is_blank(o.candidate_identity)) return fail("PORTABLE_DISCOVERY_CANDIDATE_IDENTITY_REQUIRED");
    if (is_blank(o.installation_or_account_reference)) return fail("PORTABLE_DISCOVERY_REFERENCE_REQUIRED");
    if (std::ranges::find(AVAILABILITY_STATES, o.availability_state) == AVAILABILITY_STATES.end()) {
        return fail("PORTABLE_DISCOVERY_AVAILABILITY_STATE_INVALID");
    }
    for (const auto& c : o.capability_observations) {
        if (std::ranges::find(definition.capabilities, c) == definition.capabilities.end()) {
            return fail("PORTABLE_DISCOVERY_CAPABILITY_NOT_REGISTERED");
        }
    }
    // Only references to credentials may pass through discovery, never the material.
    for (const auto& r : o.credential_reference_candidates) {
        // Runs before repeated references are dropped, so a flagged entry is refused even if it
        // would have been removed as a duplicate.
        if (r.secret_material_included || is_blank(r.reference_id) || is_blank(r.credential_class)) {
            return fail("PORTABLE_DISCOVERY_SECRET_MATERIAL_FORBIDDEN");
        }
    }
    // Probe order and repeats must not change the id: locations {b, a, b} and {a, b} both enter
    // the hash as {a, b}.
    for (auto* list : {&o.location_candidates, &o.model_candidates, &o.capability_observations, &o.diagnostics,
                       &o.ambiguity_axes}) {
        sort_unique(*list);
    }
    auto& credentials = o.credential_reference_candidates;
    // Equal ids must be adjacent for unique to find them. The stable sort keeps the first observed
    // entry in front, so that one survives when two share a reference_id but differ in class.
    std::ranges::stable_sort(credentials, {}, &CredentialReference::reference_id);
    auto repeated = std::ranges::unique(credentials, {}, &CredentialReference::reference_id);
    credentials.erase(repeated.begin(), repeated.end());

    headless::util::CompactArray identity;
    // The id covers who and where the candidate is, not how ready it is. Availability,
    // prerequisites, capabilities and diagnostics stay out, so a candidate that goes from
    // NOT_INSTALLED to READY keeps its id.
    identity.add(definition.runtime_definition_id).add(o.candidate_identity).add(o.installation_or_account_reference)
        .add(o.identity_reference).add(o.organization_reference).add(o.project_reference).add(o.location_candidates)
        .add(o.model_candidates).add(credentials);
    auto text = identity.text();
    if (!text) return fail("PORTABLE_RUNTIME_SERIALIZATION_FAILED");

    RuntimeCandidate c;
    // Keeps 20 hex digits, 80 bits of the digest. The text was built above, before the moves below
    // empty the observation.
    c.candidate_id = "candidate:" + headless::util::sha256_hex(*text).substr(0, 20);
    c.runtime_definition_id = definition.runtime_definition_id;
    c.candidate_identity = std::move(o.candidate_identity);
    c.installation_or_account_reference = std::move(o.installation_or_account_reference);
    c.identity_reference = std::move(o.identity_reference);
    c.organization_reference = std::move(o.organization_reference);
    c.project_reference = std::move(o.project_reference);
    c.location_candidates = std::move(o.location_candidates);
    c.model_candidates = std::move(o.model_candidates);
    c.credential_reference_candidates = std::move(credentials);
    c.capability_observations = std::move(o.capability_observations);
    c.prerequisite_observations = std::move(o.prerequisite_observations);
    c.availability_state = std::move(o.availability_state);
    c.diagnostics = std::move(o.diagnostics);
    c.ambiguity_axes = std::move(o.ambiguity_axes);
    return c;
}

std::expected<EnvironmentDiscoveryResult, std::string> resolve_portable_discovery(
    const RuntimeDefinition& definition, const std::string& fingerprint,
    std::vector<PortableCandidateObservation> observations, const std::string& observed_at, bool timed_out,
    bool cancelled) {
    if (auto ok = validate_runtime_definition(definition); !ok) return std::unexpected(ok.error());
    if (is_blank(fingerprint)) return fail("PORTABLE_DISCOVERY_ENVIRONMENT_FINGERPRINT_REQUIRED");
    if (is_blank(observed_at)) return fail("PORTABLE_DISCOVERY_TIMESTAMP_REQUIRED");
    std::vector<RuntimeCandidate> candidates;
    for (auto& o : observations) {
        auto c = portable_candidate_identity(definition, std::move(o));
        if (!c) return std::unexpected(c.error());
        candidates.push_back(std::move(*c));
    }
    // Sorting by id makes the result independent of probe order and puts equal ids side by side
    // for the duplicate check.
    std::ranges::stable_sort(candidates, {}, &RuntimeCandidate::candidate_id);
    // Two observations that differ only in fields outside the identity, such as diagnostics, get
    // the same id and make the whole discovery fail instead of being merged.
    if (std::ranges::adjacent_find(candidates, {}, &RuntimeCandidate::candidate_id) != candidates.end()) {
        return fail("PORTABLE_DISCOVERY_DUPLICATE_CANDIDATE");
    }
    headless::util::CompactArray identity;
    // Candidates go in whole, so a change in readiness gives a new discovery id. The observation
    // time is left out: the same findings seen an hour later get the same id.
    identity.add(definition.runtime_definition_id).add(fingerprint).add(candidates).add(timed_out).add(cancelled);
    auto text = identity.text();
    if (!text) return fail("PORTABLE_RUNTIME_SERIALIZATION_FAILED");

    EnvironmentDiscoveryResult r;
    r.discovery_id = "discovery:" + headless::util::sha256_hex(*text).substr(0, 20);
    r.environment_fingerprint = fingerprint;
    r.runtime_definition_id = definition.runtime_definition_id;
    // Must come before the candidates are moved into the result, since an emptied vector would
    // read as NO_CANDIDATE.
    r.state = state_of(candidates, timed_out || cancelled);
    r.candidates = std::move(candidates);
    r.timed_out = timed_out;
    r.cancelled = cancelled;
    r.credentials_recorded = false;
    // When both flags are set only the timeout is named here; the two booleans still record both
    // facts.
    if (timed_out) {
        r.diagnostics = {"DISCOVERY_TIMEOUT"};
    } else if (cancelled) {
        r.diagnostics = {"DISCOVERY_CANCELLED"};
    }
    r.observed_at = observed_at;
    return r;
}

}  // namespace portable_runtime
