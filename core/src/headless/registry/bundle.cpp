/*
 * Turns six JSON texts into one typed bundle, stopping at the first text that fails to parse or
 * breaks its rules. The order of loading matters: the knowledge catalog is checked against the
 * execution intelligence and Pack registries, so those two must already be stored in the bundle.
 * Reading and checking failures alike come back as registry errors with a detail text. The
 * WebAuthn relying party takes a separate path, read straight from the policy text without a
 * loaded bundle.
 */
#include "headless/registry/bundle.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "embedded/documents.hpp"
#include "headless/registry/text.hpp"

namespace headless::registry {

using domain::ControlPlaneError;

namespace {

using Failure = std::unexpected<ControlPlaneError>;

// The result converts to any `std::expected<T, ControlPlaneError>`, so readers and checks with
// different value types can return it directly.
Failure registry_failure(std::string detail) { return std::unexpected(ControlPlaneError::registry(std::move(detail))); }

// Whatever kind a document check reports, a bundle that does not load is a
// registry failure; the check's code stays the detail.
Failure as_load_failure(ControlPlaneError e) { return registry_failure(std::move(e.detail)); }

template <class T>
std::expected<T, ControlPlaneError> read_document(std::string_view text, std::string_view what) {
    auto read = json::from_text<T>(text, json::Nesting::ReadValues);
    // `what` goes in front of the reader's message to tell which document failed, as in "invalid
    // runtime registry: " followed by the error text.
    if (!read) return registry_failure(std::string(what) + read.error().to_string());
    return std::move(*read);
}

// Differs from `read_document` in that the result stays a plain JSON value, with no record type
// imposed on it.
std::expected<json::Value, ControlPlaneError> parse_document(std::string_view text, std::string_view what) {
    auto parsed = json::parse(text);
    if (!parsed) return registry_failure(std::string(what) + parsed.error().to_string());
    return std::move(*parsed);
}

std::expected<void, ControlPlaneError> check_runtime_definitions(const RuntimeDefinitionRegistry& r) {
    // Only presence is tested, so even an empty string counts as a default and stops the load.
    if (r.default_runtime_definition_id) return registry_failure("runtime registry must not silently select a default");
    if (r.runtime_definitions.empty()) return registry_failure("runtime registry is empty");
    std::vector<std::string_view> ids;
    for (const auto& d : r.runtime_definitions) ids.push_back(d.runtime_definition_id);
    // The order is by bytes, so "a10" comes before "a2" and "B" before "a". Equal neighbours pass
    // this test; the `seen` set below catches them.
    if (!std::is_sorted(ids.begin(), ids.end())) return registry_failure("HEADLESS_RUNTIME_DEFINITIONS_NOT_SORTED");

    std::set<std::string_view> seen;
    for (const auto& d : r.runtime_definitions) {
        // The insert stands first so that it runs for each definition reached; a repeated id makes
        // `.second` false and the definition invalid.
        const bool ok = seen.insert(d.runtime_definition_id).second && !is_blank(d.runtime_definition_id) &&
                        !is_blank(d.display_name) && !is_blank(d.runtime_version) && !is_blank(d.runtime_revision) &&
                        !is_blank(d.availability) && !is_blank(d.constraint) && !is_blank(d.adapter_id) &&
                        !d.supported_intent_sources.empty() && d.automatic_human_acceptance == "FORBIDDEN";
        if (!ok) return registry_failure("HEADLESS_RUNTIME_DEFINITION_INVALID:" + d.runtime_definition_id);
    }
    for (const auto& d : r.runtime_definitions) {
        // The executor rules apply to handoff runtimes only. A definition of another type passes
        // here with or without an executor.
        if (d.runtime_type != HeadlessRuntimeType::AgentHandoffRuntime) continue;
        if (!d.executor) return registry_failure("AGENT_HANDOFF_RUNTIME_EXECUTOR_CONTRACT_MISSING");
        const auto& x = *d.executor;
        // These are exact matches, so a change to one of these values in the registry text needs
        // the same change here. The launch mode and the executor's invocation mode must both carry
        // the same manual handoff value, and no interface may be listed.
        const bool ok = d.launch_mode == "USER_APPROVED_MANUAL_APP_HANDOFF" &&
                        d.availability == "PORTABLE_BINDING_REQUIRED" && d.supported_interfaces.empty() &&
                        d.constraint == "ADMISSION_AND_HUMAN_TRANSFER_REQUIRED" &&
                        x.invocation_mode == "USER_APPROVED_MANUAL_APP_HANDOFF" &&
                        x.authority_source == "ZELK_CANONICAL_CONTROL_PLANE" &&
                        x.input_contract_id == "vandr.agent-handoff-envelope.v1" &&
                        x.output_contract_id == "vandr.agent-handoff-return-envelope.v1";
        if (!ok) return registry_failure("AGENT_HANDOFF_RUNTIME_BOUNDARY_INVALID");
    }
    return {};
}

// Compares as sets, so order and repeats do not matter: ["A", "B", "A"] matches {"A", "B"}. One
// missing or one extra member fails, and so does an absent list, which is not the same as an empty
// one.
bool same_set(const std::optional<std::vector<std::string>>& list, std::initializer_list<std::string_view> want) {
    if (!list) return false;
    const std::set<std::string_view> have(list->begin(), list->end());
    return have == std::set<std::string_view>(want);
}

// The first entry with the id wins. The pointer leads into `r.contracts`, so it holds only while
// that vector is alive and unchanged; null means that no entry has the id.
const HeadlessContractEntry* find_contract(const HeadlessContractRegistry& r, std::string_view schema_id) {
    auto it = std::find_if(r.contracts.begin(), r.contracts.end(),
                           [&](const auto& c) { return c.schema_id == schema_id; });
    return it == r.contracts.end() ? nullptr : &*it;
}

bool status_projection_valid(const HeadlessContractEntry& c) {
    constexpr std::string_view role = "SERIALIZATION_BOUNDARY";
    // The size test protects the two index accesses below. Position matters: the event reference
    // comes first and the snapshot second, and the same two swapped are refused.
    if (!c.contract_references || c.contract_references->size() != 2) return false;
    const auto& event = (*c.contract_references)[0];
    const auto& snapshot = (*c.contract_references)[1];
    const bool references_ok =
        event.schema_id == "vandr.status-projection-event.v1" && event.repository == "Zantic-Contract" &&
        event.contract_path == "contracts/runtime_configuration/status_projection_event.schema.json" &&
        event.role == role && snapshot.schema_id == "vandr.status-projection-snapshot.v1" &&
        snapshot.repository == "Zantic-Contract" &&
        snapshot.contract_path == "contracts/runtime_configuration/status_projection_snapshot.schema.json" &&
        snapshot.role == role;
    // Comparing with a filled optional makes these members mandatory, since an empty optional
    // never equals a filled one. `mutating_commands` must be present and empty, and
    // `status_agent_grants_authority` must be stated as false; leaving either out fails.
    return references_ok && c.owner == ENGINE_OWNER &&
           c.snapshot_schema_id == std::optional<std::string>("vandr.status-projection-snapshot.v1") &&
           c.consumer == std::optional<std::string>("MACOS_STATUS_AGENT") &&
           c.transport == std::optional<std::string>("EXISTING_UNIX_DOMAIN_SOCKET") &&
           c.ipc_command == std::optional<std::string>("operator.status.projection") &&
           same_set(c.required_fields, {"status", "severity", "timestamp", "event_type", "work_reference",
                                        "human_action_required", "projection_message", "notification_eligible"}) &&
           same_set(c.status_values,
                    {"UNKNOWN", "NORMAL", "ACTIVE_OR_COMPLETED", "ATTENTION_REQUIRED", "FAILED_OR_BLOCKED"}) &&
           same_set(c.notification_event_allowlist,
                    {"HUMAN_DECISION_REQUIRED", "APPROVAL_REQUIRED", "KNOWLEDGE_CANDIDATE_CREATED", "EXECUTION_FAILED",
                     "VALIDATION_FAILED", "POLICY_BLOCKED", "RECOVERY_REQUIRED"}) &&
           c.mutating_commands && c.mutating_commands->empty() &&
           c.status_agent_grants_authority == std::optional<bool>(false) &&
           c.unknown == std::optional<std::string>("FAIL_CLOSED");
}

// Pins the posture contract to exact values. An absent optional member fails in the same way as a
// wrong one.
bool operating_posture_valid(const HeadlessContractEntry& c) {
    return c.owner == ENGINE_OWNER && c.default_operating_posture == std::optional<std::string>("HEADLESS_DISTILLATION") &&
           c.vuzedudu_role == std::optional<std::string>("ON_DEMAND_HUMAN_CONTROL_SURFACE") &&
           c.operating_model_owner == std::optional<std::string>(ENGINE_OWNER) &&
           c.gui_canonical_state_authority == std::optional<std::string>("NONE") &&
           c.os_autostart_activation == std::optional<std::string>("NOT_ACTIVATED_BY_CONTRACT");
}

// The entry must state outright that it is candidate-only and that publication is not granted. The
// four object types may come in any order, but a fifth one fails.
bool distilled_candidate_valid(const HeadlessContractEntry& c) {
    return c.owner == ENGINE_OWNER && c.candidate_only == std::optional<bool>(true) &&
           c.canonical_publication == std::optional<std::string>("NOT_GRANTED") &&
           same_set(c.required_object_types, {"PATTERN", "METHOD", "PACK", "CAPSULE"});
}

// Looks up three contracts by schema id and stops at the first problem, with separate codes for a
// missing and an invalid one. Entries with other schema ids are not examined, so adding one does
// not affect the outcome.
std::expected<void, ControlPlaneError> check_contracts(const HeadlessContractRegistry& r) {
    if (r.schema != "vandr.headless_contract_registry.v1") {
        return registry_failure("HEADLESS_CONTRACT_REGISTRY_SCHEMA_INVALID");
    }
    const auto* status = find_contract(r, "vandr.status-projection-event.v1");
    if (!status) return registry_failure("STATUS_PROJECTION_CONTRACT_MISSING");
    if (!status_projection_valid(*status)) return registry_failure("STATUS_PROJECTION_CONTRACT_INVALID");
    const auto* posture = find_contract(r, "vandr.headless-operating-posture.v1");
    if (!posture) return registry_failure("HEADLESS_OPERATING_POSTURE_CONTRACT_MISSING");
    if (!operating_posture_valid(*posture)) return registry_failure("HEADLESS_OPERATING_POSTURE_CONTRACT_INVALID");
    const auto* candidate = find_contract(r, "vandr.distilled-knowledge-candidate.v1");
    if (!candidate) return registry_failure("DISTILLED_KNOWLEDGE_CANDIDATE_CONTRACT_MISSING");
    if (!distilled_candidate_valid(*candidate)) return registry_failure("DISTILLED_KNOWLEDGE_CANDIDATE_CONTRACT_INVALID");
    return {};
}

// A list of ids as `["a", "b"]`.
std::string id_list(const std::set<std::string_view>& ids) {
    // The set is already sorted, so the same ids give the same text. An empty set gives "[]".
    std::string out = "[";
    bool first = true;
    for (auto id : ids) {
        if (!first) out += ", ";
        first = false;
        out += '"';
        for (char c : id) {
            // Only the quote and the backslash are escaped, so an id a"b is written as "a\"b";
            // other bytes go out unchanged.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += "]";
    return out;
}

}  // namespace

// Works in three passes: entries are checked and indexed by id and by intent, then the profile of
// each intent is checked, then the dependencies. The last pass needs both indexes complete,
// because an asset may depend on one that stands later in the list.
std::expected<void, ControlPlaneError> validate_execution_intelligence(const ExecutionIntelligenceRegistry& r) {
    using domain::ExecutionIntelligenceObjectType;
    if (r.schema != "vandr.execution-intelligence-registry.v1" || r.canonical_decision_owner != ENGINE_OWNER) {
        return registry_failure("execution intelligence registry authority or schema is invalid");
    }
    // Both maps hold views of and pointers to elements of `r.assets`, with no copies, so `r` must
    // stay unchanged until the function returns.
    std::map<std::string_view, const ExecutionIntelligenceRegistryEntry*> by_id;
    std::map<std::string_view, std::vector<const ExecutionIntelligenceRegistryEntry*>> profiles;
    for (const auto& a : r.assets) {
        // `emplace` both indexes the asset and detects a repeated id. The size comparison works
        // with the loop below: intents A and B need the relations "INTENT:A" and "INTENT:B" in any
        // order, and a third relation already fails on size.
        const bool ok = by_id.emplace(a.canonical_id, &a).second && a.source_registry == r.registry_id &&
                        a.source_registry_revision == r.registry_revision && a.lifecycle == "ACTIVE_CANONICAL" &&
                        a.enterprise_scope == r.enterprise_scope && is_lower_sha256_digest(a.content_digest) &&
                        !a.compatible_intent_types.empty() &&
                        a.compatible_intent_types.size() == a.context_relations.size();
        if (!ok) return registry_failure("invalid execution intelligence registry entry " + a.canonical_id);
        for (const auto& intent : a.compatible_intent_types) {
            if (std::find(a.context_relations.begin(), a.context_relations.end(), "INTENT:" + intent) ==
                a.context_relations.end()) {
                return registry_failure("execution intelligence context relation missing for " + a.canonical_id);
            }
        }
        // An asset joins the profile of each intent it names, so one asset can count in several
        // profiles.
        for (const auto& intent : a.compatible_intent_types) profiles[intent].push_back(&a);
    }

    const std::set<ExecutionIntelligenceObjectType> six = {
        ExecutionIntelligenceObjectType::Pattern, ExecutionIntelligenceObjectType::Method,
        ExecutionIntelligenceObjectType::Pack,    ExecutionIntelligenceObjectType::Capsule,
        ExecutionIntelligenceObjectType::Index,   ExecutionIntelligenceObjectType::RepositoryIntelligence};
    // An intent's profile must cover all six types and nothing else. Two assets of the same type
    // are allowed, since only the set of types is compared.
    for (const auto& [intent, members] : profiles) {
        std::set<ExecutionIntelligenceObjectType> types;
        for (const auto* m : members) types.insert(m->object_type);
        if (types != six) return registry_failure("EXECUTION_INTELLIGENCE_PROFILE_TYPE_SET_INVALID:" + std::string(intent));
    }

    for (const auto& a : r.assets) {
        const std::set<std::string_view> intents(a.compatible_intent_types.begin(), a.compatible_intent_types.end());
        std::set<std::string_view> deps;
        for (const auto& dep : a.dependencies) {
            // The order of these tests decides which code is reported. A dependency given twice is
            // reported as a duplicate even if it is also unknown, because the second copy is seen
            // only after the first has passed or failed.
            if (!deps.insert(dep).second) {
                return registry_failure("EXECUTION_INTELLIGENCE_DUPLICATE_DEPENDENCY:" + a.canonical_id + ":" + dep);
            }
            auto target = by_id.find(dep);
            if (target == by_id.end()) {
                return registry_failure("EXECUTION_INTELLIGENCE_DANGLING_DEPENDENCY:" + a.canonical_id + ":" + dep);
            }
            // An asset's own id is found in `by_id`, so the lookup above does not stop it and it
            // needs a test of its own.
            if (dep == a.canonical_id) return registry_failure("EXECUTION_INTELLIGENCE_SELF_DEPENDENCY:" + a.canonical_id);
            const auto& other = target->second->compatible_intent_types;
            // One shared intent is enough. An asset for A and B may depend on one for B and C, but
            // not on one for C alone.
            if (std::none_of(other.begin(), other.end(), [&](const auto& t) { return intents.contains(t); })) {
                return registry_failure("EXECUTION_INTELLIGENCE_CROSS_PROFILE_DEPENDENCY:" + a.canonical_id + ":" + dep);
            }
        }
        // The expected dependencies are all other members of the asset's profiles. In a profile of
        // six assets with that one intent, each must list the other five. The set counts an asset
        // that shares two intents once. Assets sharing an intent must therefore list each other,
        // so the graph has cycles and cannot be walked as a tree.
        std::set<std::string_view> expected;
        for (auto intent : intents) {
            // `intents` was filled from this same asset, so each key already exists and `[]` adds
            // no new profile here.
            for (const auto* m : profiles[intent]) {
                if (m != &a) expected.insert(m->canonical_id);
            }
        }
        // By now each listed dependency exists, is not the asset itself and shares an intent with
        // it, so a mismatch means that some profile member was not listed.
        if (deps != expected) {
            std::set<std::string_view> missing, unexpected;
            // `set_difference` needs sorted ranges, which the sets supply.
            std::set_difference(expected.begin(), expected.end(), deps.begin(), deps.end(),
                                std::inserter(missing, missing.end()));
            std::set_difference(deps.begin(), deps.end(), expected.begin(), expected.end(),
                                std::inserter(unexpected, unexpected.end()));
            return registry_failure("EXECUTION_INTELLIGENCE_PROFILE_GRAPH_INCOMPLETE:" + a.canonical_id +
                                    ":missing=" + id_list(missing) + ":unexpected=" + id_list(unexpected));
        }
    }
    return {};
}

RegistryDocuments RegistryDocuments::compiled_in() {
    // The values are matched to the fields by position, and all six fields have the same type.
    // Swapping two of them would still compile and would show up only when the texts are read.
    return {embedded::headless_runtime_definition_registry(), embedded::headless_contract_registry(),
            embedded::headless_policy_registry(),             embedded::execution_intelligence_registry(),
            embedded::executable_pack_registry(),             embedded::execution_knowledge_asset_catalog()};
}

std::expected<HeadlessRegistryBundle, ControlPlaneError> HeadlessRegistryBundle::embedded() {
    return load(RegistryDocuments::compiled_in());
}

std::expected<HeadlessRegistryBundle, ControlPlaneError> HeadlessRegistryBundle::load(const RegistryDocuments& docs) {
    // Each part is moved in only after its own reading and checks pass. A failure returns the
    // error and drops this local bundle, so callers never receive a half-filled one.
    HeadlessRegistryBundle bundle;

    auto runtimes = read_document<RuntimeDefinitionRegistry>(docs.runtime_definitions, "invalid runtime registry: ");
    if (!runtimes) return std::unexpected(std::move(runtimes.error()));
    if (auto checked = check_runtime_definitions(*runtimes); !checked) return std::unexpected(std::move(checked.error()));
    bundle.runtime_definitions = std::move(*runtimes);

    auto contracts = read_document<HeadlessContractRegistry>(docs.contracts, "invalid contract registry: ");
    if (!contracts) return std::unexpected(std::move(contracts.error()));
    if (auto checked = check_contracts(*contracts); !checked) return std::unexpected(std::move(checked.error()));
    bundle.contracts = std::move(*contracts);

    // The contract text is parsed a second time to keep it as a JSON value beside the typed
    // records. Both must come from the same text to agree.
    auto contract_value = parse_document(docs.contracts, "invalid contract registry: ");
    if (!contract_value) return std::unexpected(std::move(contract_value.error()));
    bundle.contract_registry = std::move(*contract_value);
    // The policy text only has to parse. No rule is applied to its contents here, so a policy
    // without a relying party still loads and is turned down by `webauthn_relying_party_from` when
    // asked.
    auto policy_value = parse_document(docs.policy, "invalid policy registry: ");
    if (!policy_value) return std::unexpected(std::move(policy_value.error()));
    bundle.policy_registry = std::move(*policy_value);

    auto intelligence = read_document<ExecutionIntelligenceRegistry>(docs.execution_intelligence,
                                                                     "invalid execution intelligence registry: ");
    if (!intelligence) return std::unexpected(std::move(intelligence.error()));
    // These errors are already registry failures and pass through as they are; the Pack and
    // catalog checks below go through `as_load_failure`.
    if (auto checked = validate_execution_intelligence(*intelligence); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    bundle.execution_intelligence = std::move(*intelligence);

    auto packs = read_document<executable_pack::ExecutablePackRegistry>(docs.executable_packs,
                                                                        "invalid executable Pack registry: ");
    if (!packs) return std::unexpected(std::move(packs.error()));
    if (auto checked = executable_pack::validate_registry(*packs); !checked) {
        return as_load_failure(std::move(checked.error()));
    }
    bundle.executable_packs = std::move(*packs);

    auto catalog = read_document<execution_knowledge::ExecutionKnowledgeCatalog>(
        docs.execution_knowledge_catalog, "invalid execution knowledge catalog: ");
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    // Uses the copies stored in the bundle, because `intelligence` and `packs` have been moved
    // from. Running this before those two assignments would check the catalog against empty
    // registries.
    if (auto checked = execution_knowledge::validate_catalog(*catalog, bundle.execution_intelligence,
                                                             bundle.executable_packs);
        !checked) {
        return as_load_failure(std::move(checked.error()));
    }
    bundle.execution_knowledge = std::move(*catalog);
    return bundle;
}

// Returns a copy, which stays valid after the bundle is gone. An id that is not found gives the
// unknown-runtime error, not a registry failure.
std::expected<RuntimeDefinition, ControlPlaneError> HeadlessRegistryBundle::runtime(std::string_view id) const {
    for (const auto& d : runtime_definitions.runtime_definitions) {
        if (d.runtime_definition_id == id) return d;
    }
    return std::unexpected(ControlPlaneError::unknown_runtime(std::string(id)));
}

std::expected<std::pair<std::string, std::string>, std::string> webauthn_relying_party_from(
    std::string_view policy_text) {
    // One code covers each way to fail, from text that does not parse to a wrong origin, so
    // callers cannot tell the causes apart.
    const std::string not_selected = "WEBAUTHN_RELYING_PARTY_NOT_SELECTED";
    auto policy = json::parse(policy_text);
    if (!policy) return std::unexpected(not_selected);
    // Points into `policy`, as do the strings found below, so `policy` must live until the pair is
    // built from copies at the end.
    const json::Value* grant = &*policy;
    for (std::string_view key : {"local_invocation", "source_review", "approval", "remote_grant"}) {
        // Steps one level down per key. Once a key is missing the pointer is null and stays null
        // through the remaining keys.
        grant = grant ? grant->get(key) : nullptr;
    }
    // Gives null both for a missing member and for one that is not a string, so the test below
    // handles the two alike.
    auto text = [&](std::string_view key) -> const std::string* {
        const json::Value* v = grant ? grant->get(key) : nullptr;
        return v && v->is_string() ? &v->as_string() : nullptr;
    };
    const std::string* rp_id = text("rp_id");
    const std::string* origin = text("origin");
    const std::string* owner = text("canonical_owner");
    const std::string* method = text("selected_method");
    const std::string* state = text("domain_state");
    // Each null test stands before the dereference it guards. The empty id must be refused here,
    // because the character loop below would pass it without looking at anything.
    if (!rp_id || !origin || !owner || *owner != ENGINE_OWNER || !method || *method != "WEBAUTHN_USER_VERIFICATION" ||
        !state || *state != "DNS_HTTPS_VERIFIED_RP_CLIENT_UNPROVEN_DENY" || rp_id->empty()) {
        return std::unexpected(not_selected);
    }
    for (char c : *rp_id) {
        // Lowercase letters, digits, dots and hyphens only, so an id with a capital, a port or a
        // slash is refused instead of being normalised.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) {
            return std::unexpected(not_selected);
        }
    }
    // The origin must be exactly the scheme and the id. For the id "a.b", an origin with a port, a
    // trailing slash or a subdomain in front fails.
    if (*origin != "https://" + *rp_id) return std::unexpected(not_selected);
    return std::pair{*rp_id, *origin};
}

std::expected<std::pair<std::string, std::string>, std::string> webauthn_relying_party() {
    // Parses the embedded policy text anew on each call.
    return webauthn_relying_party_from(embedded::headless_policy_registry());
}

}  // namespace headless::registry
