/*
 * Decides whether a release baseline document is backed by the files it lists. The caller reads
 * the document from bytes and passes it on with the file contents in a map keyed by path, so
 * validation itself opens no files. It first checks the header and source revisions, then matches
 * each artifact to its size and digest and parses the JSON ones, and then checks what those
 * records say. The later checks find their documents by path or role in maps filled by the
 * artifact loop, so that loop must come first. The first failed check ends the run; success yields
 * an outcome with the digest of the baseline.
 */
#include "integration_helper/r2/baseline.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "integration_helper/r2/stages.hpp"

namespace integration_helper::r2 {

// An unknown member in the document or in an artifact entry fails the read, so content that
// validation would not look at cannot slip in beside the known members.
JSON_RECORD_DEF(BaselineArtifact, json::Unknown::Refuse, JSON_F(path), JSON_F(size), JSON_F(sha256), JSON_F(role))
JSON_RECORD_DEF(Baseline, json::Unknown::Refuse, JSON_F(schema_version), JSON_F(program), JSON_F(predecessor_tag),
                JSON_F(canonical_owner), JSON_F(scope), JSON_F(source_revisions), JSON_F(artifacts),
                JSON_F(claim_test_map))

namespace {

// Each of these needs a revision in source_revisions. Further owners may be listed there as well.
constexpr std::string_view OWNERS[] = {"Zantic-Core", "Zantic-Registry", "Zantic-Contract", "VuzedUDU"};
// Each role needs at least one artifact. The texts must match the lookups in validate_baseline,
// where a role name such as "owner_map" is written out again.
constexpr std::string_view ROLES[] = {"input_claim_map", "negative_results", "regression",
                                      "headless_successor_contract", "owner_map", "source_change_manifest",
                                      "census", "vertical_slices", "security_review"};
// These are file name stems, not roles: "sdk" asks for a path ending in "/sdk_inventory.json".
constexpr std::string_view INVENTORIES[] = {"integration_boundary", "protocol_adapter", "adapter_contract", "sdk",
                                            "registry_integration", "credential_boundary", "existing_wizard",
                                            "ai_detect", "pack_requirement", "tresmill_integration",
                                            "audit_projection", "external_capability"};
constexpr std::string_view SLICES[] = {"github-enterprise", "acme-quality-hub", "mcp-repository"};
constexpr std::string_view CENSUS_FIELDS[] = {"responsibility",  "current_owner",   "current_implementation",
                                              "current_revision", "current_source", "classification",
                                              "r2_action",       "authority_impact", "headless_successor_relevance"};
constexpr std::string_view SUCCESSOR_MEMBERS[] = {
    "machine_operations", "presentation_only_operations", "registration_owner",      "engine_checks",
    "credential_owner",   "safe_projected_states",        "non_authority_states",    "gui_logic_to_reconcile",
    "human_approval_operations", "policy_controlled_machine_operations"};
// The claims must match this list exactly, so adding one here makes baselines without it fail, and
// removing one makes those that still list it fail.
constexpr std::string_view CLAIMS[] = {
    "VEDE_R1_INPUT_BOUNDARY", "CURRENT_INTEGRATION_PRODUCT_TRUTH", "EXISTING_OWNER_REUSE", "NEW_PRODUCT_AUTHORITY",
    "DUPLICATE_REGISTRY", "PROTOCOL_CAPABILITY_TYPE_SEPARATION", "CANONICAL_CAPABILITY_MODEL",
    "CUSTOM_AUTHORING_PATH", "PROTOCOL_DISCOVERY_PATH", "TYPED_MAPPING", "CREDENTIAL_REFERENCE_BOUNDARY",
    "SECRET_VALUE_PERSISTENCE", "SDK_IMPLEMENTATION_BOUNDARY", "AI_AUTHORITY", "AI_UNAVAILABLE_PATH",
    "OFFLINE_DETERMINISTIC_PATH", "BOUNDED_VALIDATION_PIPELINE", "REGISTRATION_CANDIDATE_SEPARATION",
    "REGISTRATION_ELIGIBILITY_SEPARATION", "ELIGIBILITY_BINDING_SEPARATION", "BINDING_AUTHORIZATION_SEPARATION",
    "REMOVAL_REVOCATION_RETIREMENT_SEPARATION", "HISTORICAL_REVISION_BINDING", "REPOSITORY_API_VERTICAL_SLICE",
    "GENERIC_EXTENSION_WITHOUT_CORE_FORK", "MCP_PROTOCOL_NATIVE_SLICE", "NEGATIVE_HARD_TARGETS",
    "NO_SILENT_FALLBACK", "GUI_CANONICAL_MUTATION", "MACHINE_CONSUMABLE_HELPER_BOUNDARY",
    "HEADLESS_SUCCESSOR_CONTRACT", "R2_REGRESSION", "R2_BASELINE_SELF_VALIDATION"};
// Unlike the claims, these are a minimum: further cases in the results are tolerated.
constexpr std::string_view NEGATIVE_CASES[] = {
    "CREDENTIAL_MISSING", "PERMISSION_INSUFFICIENT", "MALFORMED_RESPONSE", "REQUIRED_FIELD_MISSING",
    "SCHEMA_INCOMPATIBLE", "ENDPOINT_UNAVAILABLE", "FORBIDDEN_ACTION", "STALE_REGISTRATION", "REVOKED_INTEGRATION",
    "INVALID_MAPPING", "ADAPTER_MISMATCH", "PROTOCOL_REVISION_MISMATCH", "CAPABILITY_DECLARATION_MISMATCH",
    "CONTRACT_INCOMPATIBLE", "REGISTRATION_DENIED", "REVISION_CONFLICT", "SILENT_FALLBACK_ATTEMPT",
    "AI_AUTHORITY_ATTEMPT", "DIRECT_HELPER_BINDING_ATTEMPT", "SECRET_VALUE_PERSISTENCE_ATTEMPT"};

// Takes exactly 40 hex digits in either case, so a shortened revision is refused.
bool is_hex40(std::string_view s) {
    return s.size() == 40 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Follows the keys downward and gives null as soon as one is absent, so callers can ask for a
// nested value without checking each level. A null start is allowed too, which lets a missing
// document fall through to the is_ helpers, and they answer false for it.
const json::Value* member(const json::Value* v, std::initializer_list<std::string_view> path) {
    for (auto key : path) {
        if (!v) return nullptr;
        v = v->get(key);
    }
    return v;
}
bool is_text(const json::Value* v, std::string_view text) { return v && v->is_string() && v->as_string() == text; }
bool is_nonempty_text(const json::Value* v) { return v && v->is_string() && !v->as_string().empty(); }
bool is_bool(const json::Value* v, bool b) { return v && v->is_bool() && v->as_bool() == b; }
// Asks for an unsigned integer kind, so a missing count, a text "0" or a null does not pass as
// zero.
bool is_zero(const json::Value* v) { return v && v->kind() == json::Value::Kind::UInt && v->as_uint() == 0; }
bool is_positive(const json::Value* v) { return v && v->kind() == json::Value::Kind::UInt && v->as_uint() > 0; }
const json::Array* array_of(const json::Value* v) { return v && v->is_array() ? &v->as_array() : nullptr; }

struct Check {
    bool ok = true;
    void require(bool holds) { ok = ok && holds; }
};

// Requires each slice in SLICES to have passed, validated and registered, and to be eligible in
// the sandbox scope while not bound, authorized or executed. Those last three must be present and
// false; leaving them out fails.
bool slices_pass(const json::Value* doc) {
    const auto* slices = array_of(member(doc, {"slices"}));
    if (!slices) return false;
    for (auto name : SLICES) {
        const json::Value* slice = nullptr;
        for (const auto& s : *slices)
            if (is_text(s.get("slice"), name)) {
                // The first entry with the name is the one judged.
                slice = &s;
                break;
            }
        if (!slice) return false;
        // May be null when the slice has no resolution; member accepts that and the checks below
        // then fail.
        const auto* res = slice->get("actual_resolution");
        if (!is_text(slice->get("result"), "PASS") ||
            !is_text(member(slice, {"actual_validation", "status"}), "PASSED") ||
            !is_text(member(slice, {"actual_registration", "state"}), "REGISTERED") ||
            !is_bool(member(res, {"eligible"}), true) || !is_text(member(res, {"scope"}), SANDBOX_SCOPE) ||
            !is_bool(member(res, {"bound"}), false) || !is_bool(member(res, {"authorized"}), false) ||
            !is_bool(member(res, {"executed"}), false))
            return false;
    }
    return true;
}

// Gives the set of claim ids when every claim holds, and nothing otherwise. The paths are those of
// the listed artifacts, so evidence has to point at a file the baseline itself covers.
std::optional<std::set<std::string>> claims_pass(const json::Value* doc, const std::set<std::string>& paths) {
    const auto* claims = array_of(member(doc, {"claims"}));
    if (!claims) return std::nullopt;
    std::set<std::string> seen;
    for (const auto& c : *claims) {
        const auto* id = c.get("claim_id");
        // The insert doubles as the duplicate check: a claim id seen before makes .second false
        // and fails the whole map.
        if (!id || !id->is_string() || !seen.insert(id->as_string()).second) return std::nullopt;
        // The claim about this very validation cannot be passed before it has run, so it must be
        // marked pending; a "PASS" there is refused.
        auto expected = id->as_string() == "R2_BASELINE_SELF_VALIDATION" ? "PENDING_SELF_VALIDATION" : "PASS";
        if (!is_text(c.get("result"), expected) || !is_nonempty_text(c.get("test_id"))) return std::nullopt;
        // Asks for the presence of the three members and does not compare expected with actual.
        if (!c.get("input") || !c.get("expected") || !c.get("actual")) return std::nullopt;
        const auto* evidence = array_of(c.get("evidence"));
        if (!evidence || evidence->empty()) return std::nullopt;
        for (const auto& e : *evidence)
            if (!e.is_string() || !paths.contains(e.as_string())) return std::nullopt;
    }
    std::set<std::string> expected(std::begin(CLAIMS), std::end(CLAIMS));
    // Comparing whole sets catches both a missing claim and an unknown one. Duplicates have
    // already been refused above.
    if (seen != expected) return std::nullopt;
    return seen;
}

bool negatives_pass(const json::Value* doc) {
    const auto* results = array_of(member(doc, {"results"}));
    if (!results) return false;
    for (auto name : NEGATIVE_CASES) {
        // A case's "PASS" means that the test went as intended, while actual.status tells what
        // happened to the attempt. So result must be "PASS" and status must be some text other
        // than "PASSED": a case whose attempt itself passed does not count.
        bool found = std::any_of(results->begin(), results->end(), [&](const json::Value& r) {
            const auto* status = member(&r, {"actual", "status"});
            return is_text(r.get("case_id"), name) && is_text(r.get("result"), "PASS") && status &&
                   status->is_string() && status->as_string() != "PASSED";
        });
        if (!found) return false;
    }
    return is_zero(member(doc, {"secret_value_persistence"})) && is_zero(member(doc, {"silent_fallback"})) &&
           is_zero(member(doc, {"helper_authority_granted"}));
}

bool regression_passes(const json::Value* doc) {
    const auto* suites = array_of(member(doc, {"suites"}));
    // The empty list is refused explicitly because all_of is true for no elements, so a run
    // without suites would otherwise pass.
    if (!suites || suites->empty() || !is_text(member(doc, {"result"}), "PASS")) return false;
    return std::all_of(suites->begin(), suites->end(), [](const json::Value& s) {
        // An exit code of 0 is not enough: a suite that ran no tests can exit 0 as well, so at
        // least one passed test is required.
        return is_zero(s.get("exit_code")) && is_positive(s.get("passed"));
    });
}

}  // namespace

// The three spans view constant arrays with static lifetime, so callers may keep them.
std::span<const std::string_view> baseline_claims() { return CLAIMS; }
std::span<const std::string_view> baseline_negative_cases() { return NEGATIVE_CASES; }
std::span<const std::string_view> baseline_inventories() { return INVENTORIES; }

// Checks the shape of the document only. Whether its content holds is left to validate_baseline.
json::Result<Baseline> read_baseline(std::string_view bytes) { return json::from_bytes<Baseline>(bytes); }

// Splits the path at each slash and refuses empty, "." and ".." pieces. "docs/a.json" gives "docs"
// and "a.json" and passes. "/a" starts with an empty piece, "a/" ends with one and "a//b" has one
// in the middle, so all three fail, as does an empty path.
bool safe_relative_path(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        auto end = path.find('/', start);
        auto piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

R2Result<BaselineOutcome> validate_baseline(const Baseline& b, const std::map<std::string, std::string>& contents,
                                            std::string* why) {
    // Every refusal returns the same status and reason; the text in `why` is what tells them
    // apart. It is written on refusal and left untouched on success.
    const auto refused = [why](std::string because) {
        if (why) *why = std::move(because);
        return std::unexpected(Failure{Status::Denied, Reason::EvidenceCapabilityInsufficient});
    };
    if (b.schema_version != "vandr.integration-helper-baseline.r2.v1" || b.program != "QUENVALE_INTEGRATION_HELPER_R2" ||
        b.predecessor_tag != "quenvale-vede-r1-20260905" || b.canonical_owner != "VANDR_ENGINE_RUST" ||
        b.scope != SANDBOX_SCOPE)
        return refused("the document's schema_version, program, predecessor_tag, canonical_owner or scope is not "
                       "the release's (vandr.integration-helper-baseline.r2.v1, QUENVALE_INTEGRATION_HELPER_R2, "
                       "quenvale-vede-r1-20260905, VANDR_ENGINE_RUST, " + std::string(SANDBOX_SCOPE) + ")");
    for (auto owner : OWNERS) {
        auto it = b.source_revisions.find(std::string(owner));
        if (it == b.source_revisions.end() || !is_hex40(it->second))
            return refused("`source_revisions` holds no 40-digit revision of " + std::string(owner));
    }
    std::set<std::string> paths, roles;
    std::map<std::string, json::Value> documents;  // by path
    // emplace keeps the first path when a role occurs again, so a role lookup gives the first
    // artifact listed with that role.
    std::map<std::string, std::string> role_path;  // first artifact of each role
    for (const auto& a : b.artifacts) {
        // Runs before the content lookup, so a repeated or unsuitable path is reported as such and
        // not as a missing file.
        if (!paths.insert(a.path).second || !safe_relative_path(a.path))
            return refused("the artifact " + a.path + " is listed twice, or its path leaves ROOT");
        auto content = contents.find(a.path);
        // The size is compared before the digest, so content of the wrong length is refused
        // without hashing it.
        if (content == contents.end() || content->second.size() != a.size ||
            sha256_text(content->second) != a.sha256)
            return refused("the artifact " + a.path + " is not the file its size and sha256 describe");
        roles.insert(a.role);
        role_path.emplace(a.role, a.path);
        // Every .json artifact must parse, including those that no later check reads. Artifacts
        // with other endings are not in `documents`, so a role whose record is examined below
        // needs a .json file.
        if (a.path.ends_with(".json")) {
            auto doc = json::parse_bytes(content->second);
            if (!doc) return refused("the artifact " + a.path + " is not JSON: " + doc.error().to_string());
            documents.emplace(a.path, std::move(*doc));
        }
    }
    for (auto role : ROLES)
        if (!roles.contains(std::string(role))) return refused("no artifact has the role " + std::string(role));
    for (auto inv : INVENTORIES) {
        // The leading slash makes the whole file name match: "x/my_sdk_inventory.json" does not
        // count as the sdk inventory. It also means that the file must lie in a directory.
        auto suffix = "/" + std::string(inv) + "_inventory.json";
        if (std::none_of(paths.begin(), paths.end(), [&](const std::string& p) { return p.ends_with(suffix); }))
            return refused("no artifact is the inventory ..." + suffix);
    }
    // Null for a path that is not listed or not JSON. The pointers stay valid because `documents`
    // is not changed after the loop above.
    auto doc_of_path = [&](const std::string& path) -> const json::Value* {
        auto it = documents.find(path);
        return it == documents.end() ? nullptr : &it->second;
    };
    auto doc_of_role = [&](std::string_view role) -> const json::Value* {
        auto it = role_path.find(std::string(role));
        return it == role_path.end() ? nullptr : doc_of_path(it->second);
    };
    // Goes through the artifacts rather than using doc_of_role, so every census is checked and not
    // just the first.
    for (const auto& a : b.artifacts) {
        if (a.role != "census") continue;
        const std::string census = "the census " + a.path;
        const auto* entries = array_of(member(doc_of_path(a.path), {"entries"}));
        if (!entries || entries->empty()) return refused(census + " lists no `entries`");
        for (const auto& e : *entries) {
            for (auto f : CENSUS_FIELDS)
                if (!is_nonempty_text(e.get(f)))
                    return refused(census + " has an entry without its `" + std::string(f) + "`");
            // Filled-in fields are not enough: an entry still classified UNKNOWN refuses the
            // baseline.
            if (is_text(e.get("classification"), "UNKNOWN"))
                return refused(census + " has an entry classified UNKNOWN");
        }
    }
    if (!slices_pass(doc_of_role("vertical_slices")))
        return refused("the vertical_slices record does not show each of the three slices passing, registered and "
                       "neither bound, authorized nor executed");
    const auto* owners = doc_of_role("owner_map");
    if (!is_zero(member(owners, {"new_product_authorities"})) || !is_zero(member(owners, {"duplicate_registries"})) ||
        !is_zero(member(owners, {"credential_owner_duplication"})))
        return refused("the owner_map record does not count 0 new product authorities, 0 duplicate registries and 0 "
                       "credential owner duplications");
    // Found by the path named in the document, not by a role. The path must be that of a listed
    // .json artifact; otherwise the document is null and the check fails.
    auto claims = claims_pass(doc_of_path(b.claim_test_map), paths);
    if (!claims)
        return refused("the claim-test map " + b.claim_test_map + " does not give each of the " +
                       std::to_string(std::size(CLAIMS)) +
                       " claims once, passed, with its test, input, expected, actual and evidence among the artifacts");
    if (!negatives_pass(doc_of_role("negative_results")))
        return refused("the negative_results record does not show each of the " +
                       std::to_string(std::size(NEGATIVE_CASES)) +
                       " negative cases refused, with no secret persisted, no silent fallback and no authority granted");
    if (!regression_passes(doc_of_role("regression")))
        return refused("the regression record does not show a passing run of suites that each exited 0 and passed tests");
    const auto* successor = doc_of_role("headless_successor_contract");
    for (auto m : SUCCESSOR_MEMBERS) {
        const auto* v = member(successor, {m});
        // A member written as JSON null is a value, not a null pointer, so both cases are tested
        // and both count as missing.
        if (!v || v->is_null())
            return refused("the headless_successor_contract record has no `" + std::string(m) + "`");
    }
    // The flag must be present and false; a contract that says nothing about it is refused.
    if (!is_bool(member(successor, {"successor_started"}), false))
        return refused("the headless_successor_contract record does not say `successor_started` false");

    BaselineOutcome out;
    out.result = "PASS";
    // Taken over the baseline document, not over the files. The artifact entries in it carry each
    // file's size and sha256, which were matched above.
    out.baseline_digest_sha256 = canonical_digest(b);
    out.artifact_count = b.artifacts.size();
    out.completed_claims = std::move(*claims);
    out.source_revisions = b.source_revisions;
    return out;
}

}  // namespace integration_helper::r2
