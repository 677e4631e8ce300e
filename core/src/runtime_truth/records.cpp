/*
 * Checks runtime truth records against fixed vocabularies, looks for clashing identities across a
 * snapshot, and seals the snapshot with a digest of its content. The vocabulary table and
 * dimension_values share the index order of Dimension, which lets the record check walk them in
 * step. Snapshot validation runs that check on the runtimes in turn, and both seal and
 * verify_integrity validate first, then derive digest and identifier through the same helper. A
 * change to digested content after sealing makes verify_integrity fail until the snapshot is
 * sealed again.
 */
#include "runtime_truth/records.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>
#include <utility>

#include "headless/domain/text_checks.hpp"
#include "headless/registry/bundle.hpp"
#include "headless/util/compact_array.hpp"
#include "headless/util/util.hpp"
#include "error/fail.hpp"

namespace runtime_truth {

JSON_RECORD_DEF(RuntimeDerivedStatus, json::Unknown::Skip,
    JSON_F(label),
    JSON_F(tone),
    JSON_F(group),
    JSON_F(reason));

// The runtimes go into the digested text, so a change to this field list can alter the digest of a
// snapshot sealed earlier. source_references is marked as defaulted, yet validate() still refuses
// a record where it is empty; empty aliases pass.
JSON_RECORD_DEF(RuntimeTruthRecord, json::Unknown::Skip,
    JSON_F(runtime_id),
    JSON_F(aliases, json::defaulted),
    JSON_F(runtime_type),
    JSON_F(support_state),
    JSON_F(registry_state),
    JSON_F(discovery_state),
    JSON_F(installation_state),
    JSON_F(binding_state),
    JSON_F(authorization_state),
    JSON_F(readiness_state),
    JSON_F(execution_state),
    JSON_F(result_recovery_state),
    JSON_F(evidence_binding_state),
    JSON_F(execution_proof_ref),
    JSON_F(result_digest_sha256),
    JSON_F(version),
    JSON_F(binary_or_environment),
    JSON_F(process_state),
    JSON_F(last_observed),
    JSON_F(source_references, json::defaulted),
    JSON_F(credential_values_recorded),
    JSON_F(derived_status));

JSON_RECORD_DEF(CanonicalRuntimeTruthSnapshot, json::Unknown::Skip,
    JSON_F(schema),
    JSON_F(canonical_owner),
    JSON_F(snapshot_revision),
    JSON_F(snapshot_id),
    JSON_F(snapshot_digest_sha256),
    JSON_F(restored_at),
    JSON_F(runtimes));

namespace {

using headless::domain::is_blank;

// field names the record member in the UNKNOWN error, while label goes into the vocabulary error.
// words views one of the constant arrays below, which last as long as the program.
struct DimensionInfo {
    std::string_view field;
    std::string_view label;
    std::span<const std::string_view> words;
};

// UNKNOWN is a word of each vocabulary, so check_vocabulary accepts it; the record's validate()
// refuses it separately.
constexpr std::array<std::string_view, 4> SUPPORT = {"SUPPORTED", "DEPRECATED", "UNSUPPORTED", "UNKNOWN"};
constexpr std::array<std::string_view, 4> REGISTRY = {"REGISTERED", "NOT_REGISTERED", "DISABLED", "UNKNOWN"};
constexpr std::array<std::string_view, 4> DISCOVERY = {"DISCOVERED", "NOT_DISCOVERED", "DISCOVERY_UNAVAILABLE",
                                                       "UNKNOWN"};
constexpr std::array<std::string_view, 5> INSTALLATION = {"INSTALLED", "NOT_OBSERVED", "NOT_INSTALLED",
                                                          "NOT_APPLICABLE", "UNKNOWN"};
constexpr std::array<std::string_view, 5> BINDING = {"BOUND", "BINDING_REQUIRED", "BINDING_FAILED", "NOT_APPLICABLE",
                                                     "UNKNOWN"};
constexpr std::array<std::string_view, 6> AUTHORIZATION = {"AUTHORIZED", "AUTHORIZATION_REQUIRED",
                                                           "REAUTHORIZATION_REQUIRED", "DENIED", "NOT_APPLICABLE",
                                                           "UNKNOWN"};
constexpr std::array<std::string_view, 5> READINESS = {"READY", "NOT_READY", "BLOCKED", "NOT_APPLICABLE", "UNKNOWN"};
constexpr std::array<std::string_view, 6> EXECUTION = {"EXECUTABLE_PROVEN", "EXECUTABLE_NOT_PROVEN", "EXECUTION_FAILED",
                                                       "EXECUTION_PROHIBITED", "NOT_APPLICABLE", "UNKNOWN"};
constexpr std::array<std::string_view, 7> RESULT_RECOVERY = {"PROVEN", "NOT_PROVEN",
                                                             "NOT_PROVEN_FOR_CURRENT_OBSERVATION",
                                                             "MANUAL_BOUNDARY_PROVEN", "RECOVERY_FAILED",
                                                             "NOT_APPLICABLE", "UNKNOWN"};
constexpr std::array<std::string_view, 5> EVIDENCE_BINDING = {"BOUND", "NOT_BOUND",
                                                              "HISTORICAL_ONLY_NOT_CURRENT_READINESS",
                                                              "NOT_APPLICABLE", "UNKNOWN"};

// Entry i must describe Dimension value i and element i of dimension_values; BINDING, for example,
// is index 4 in all three. Reordering only one of them would check a state against another
// dimension's words.
constexpr std::array<DimensionInfo, 10> DIMENSIONS = {{
    {"support_state", "SUPPORT", SUPPORT},
    {"registry_state", "REGISTRY", REGISTRY},
    {"discovery_state", "DISCOVERY", DISCOVERY},
    {"installation_state", "INSTALLATION", INSTALLATION},
    {"binding_state", "BINDING", BINDING},
    {"authorization_state", "AUTHORIZATION", AUTHORIZATION},
    {"readiness_state", "READINESS", READINESS},
    {"execution_state", "EXECUTION", EXECUTION},
    {"result_recovery_state", "RESULT_RECOVERY", RESULT_RECOVERY},
    {"evidence_binding_state", "EVIDENCE_BINDING", EVIDENCE_BINDING},
}};

// The pointers refer into the record itself, so they are good only while it lives.
std::array<const std::string*, 10> dimension_values(const RuntimeTruthRecord& r) {
    return {&r.support_state,       &r.registry_state,      &r.discovery_state, &r.installation_state,
            &r.binding_state,       &r.authorization_state, &r.readiness_state, &r.execution_state,
            &r.result_recovery_state, &r.evidence_binding_state};
}

using error::fail;
// The identifier and digest members stay out of the content because they are derived from it; with
// them in, a sealed snapshot would no longer match its own digest. The revision is in, so equal
// runtimes at different revisions give different digests.
std::expected<std::pair<std::string, std::string>, std::string> digest_and_id(
    const CanonicalRuntimeTruthSnapshot& s) {
    headless::util::CompactArray content;
    content.add(s.schema).add(s.canonical_owner).add(s.snapshot_revision).add(s.restored_at).add(s.runtimes);
    auto text = content.text();
    if (!text) return fail("RUNTIME_TRUTH_SERIALIZATION_FAILED");
    std::string digest = headless::util::sha256_hex(*text);
    // A digest that starts with 0123456789abcdef gives "runtime-truth:0123456789abcdef"; the other
    // 48 digits play no part in the identifier.
    std::string id = "runtime-truth:" + digest.substr(0, 16);
    return std::pair{std::move(digest), std::move(id)};
}

}  // namespace

std::expected<void, std::string> check_vocabulary(Dimension dimension, std::string_view value) {
    // The enumerator's number is the array index, so the argument must be one of the ten declared
    // values.
    const auto& info = DIMENSIONS[static_cast<std::size_t>(dimension)];
    if (std::ranges::find(info.words, value) != info.words.end()) return {};
    return fail("RUNTIME_TRUTH_INVALID_" + std::string(info.label) + "_STATE:" + std::string(value));
}

std::expected<void, std::string> RuntimeTruthRecord::validate() const {
    if (is_blank(runtime_id)) return fail("RUNTIME_TRUTH_RUNTIME_ID_REQUIRED");
    const auto values = dimension_values(*this);
    // This is a separate pass so that UNKNOWN in any dimension is reported ahead of a bad word in
    // an earlier one: support_state "X" with readiness_state "UNKNOWN" names readiness_state.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (*values[i] == "UNKNOWN") {
            return fail("RUNTIME_TRUTH_UNKNOWN_STATE_FORBIDDEN:" + runtime_id + ":" + std::string(DIMENSIONS[i].field));
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (auto ok = check_vocabulary(static_cast<Dimension>(i), *values[i]); !ok) return ok;
    }
    if (credential_values_recorded) return fail("RUNTIME_TRUTH_CREDENTIAL_VALUE_FORBIDDEN:" + runtime_id);
    // The time only has to be non-blank; its format is not checked here.
    if (is_blank(last_observed) || source_references.empty()) {
        return fail("RUNTIME_TRUTH_SOURCE_EVIDENCE_REQUIRED:" + runtime_id);
    }
    return {};
}

std::expected<void, std::string> CanonicalRuntimeTruthSnapshot::validate() const {
    if (schema != SNAPSHOT_SCHEMA) return fail("RUNTIME_TRUTH_SCHEMA_MISMATCH");
    if (canonical_owner != headless::registry::ENGINE_OWNER) return fail("RUNTIME_TRUTH_CANONICAL_OWNER_MISMATCH");
    // Ids and aliases share one set, so an id may not be another record's alias either. The views
    // point into runtimes, which does not change during the loop.
    std::unordered_set<std::string_view> seen;
    for (const auto& record : runtimes) {
        if (auto ok = record.validate(); !ok) return ok;
        if (!seen.insert(record.runtime_id).second) return fail("RUNTIME_TRUTH_DUPLICATE_IDENTITY:" + record.runtime_id);
        for (const auto& alias : record.aliases) {
            // The record's own id is already in the set, so an alias that repeats it fails too.
            if (!seen.insert(alias).second) return fail("RUNTIME_TRUTH_DUPLICATE_IDENTITY:" + alias);
        }
    }
    return {};
}

std::expected<void, std::string> CanonicalRuntimeTruthSnapshot::seal() {
    if (auto ok = validate(); !ok) return ok;
    // Both values are ready before either member is written, which is what keeps a failed seal
    // from leaving a half-updated pair.
    auto sealed = digest_and_id(*this);
    if (!sealed) return fail(sealed.error());
    snapshot_digest_sha256 = std::move(sealed->first);
    snapshot_id = std::move(sealed->second);
    return {};
}

std::expected<void, std::string> CanonicalRuntimeTruthSnapshot::verify_integrity() const {
    // A broken rule is reported under its own code, even when the stored digest fits the content.
    if (auto ok = validate(); !ok) return ok;
    auto sealed = digest_and_id(*this);
    if (!sealed) return fail(sealed.error());
    if (sealed->first != snapshot_digest_sha256) return fail("RUNTIME_TRUTH_SNAPSHOT_DIGEST_MISMATCH");
    // The identifier is not part of the digested content, so a changed one still passes the digest
    // check and needs this comparison.
    if (sealed->second != snapshot_id) return fail("RUNTIME_TRUTH_SNAPSHOT_ID_MISMATCH");
    return {};
}

// In a validated snapshot identities are unique, so the first match is the only one. The pointer
// goes stale once runtimes reallocates.
const RuntimeTruthRecord* CanonicalRuntimeTruthSnapshot::runtime(std::string_view identity) const {
    for (const auto& record : runtimes) {
        if (record.runtime_id == identity || std::ranges::find(record.aliases, identity) != record.aliases.end()) {
            return &record;
        }
    }
    return nullptr;
}

RuntimeTruthRecord* CanonicalRuntimeTruthSnapshot::runtime(std::string_view identity) {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is valid because this object is not const.
    return const_cast<RuntimeTruthRecord*>(std::as_const(*this).runtime(identity));
}

}  // namespace runtime_truth
