/*
 * Judges runtime definitions and whole stores, answering with the code of the first check that
 * fails. Small text helpers serve validate_runtime_definition, which the restore step runs on
 * every stored definition. Restoring lifts the schema version, then walks definitions,
 * discoveries, bindings and prepared executions in that order, because later records refer to ids
 * collected from earlier ones. It ends by comparing the approvals and reservations used by
 * executions with the store's consumption ledgers.
 */
#include "portable_runtime/store.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>

#include "headless/domain/text_checks.hpp"
#include "error/fail.hpp"
#include "headless/util/util.hpp"

namespace portable_runtime {

namespace {

using headless::domain::is_blank;

using error::fail;
using headless::util::ascii_lower;
// Blank entries are looked for first, duplicates only afterwards.
bool entries_distinct_and_present(const std::vector<std::string>& list) {
    // An empty list passes this function. Callers that need at least one entry test that
    // themselves; compatibility display names may be empty.
    if (std::ranges::any_of(list, [](const std::string& e) { return is_blank(e); })) return false;
    std::unordered_set<std::string> folded;
    for (const auto& e : list) {
        if (!folded.insert(ascii_lower(e)).second) return false;
    }
    return true;
}

// An absent text is fine, but one that is present must not be blank.
bool present_or_absent(const std::optional<std::string>& text) { return !text || !is_blank(*text); }

// The current display name and vendor name are mandatory, the three optional texts may be missing.
// The "x" is a throwaway code, as only the presence of an error is looked at.
bool display_metadata_valid(const RuntimeDisplayMetadata& m) {
    return !is_blank(m.current_display_name) && !blank_field_error(m.vendor_name, "x") &&
           entries_distinct_and_present(m.compatibility_display_names) && present_or_absent(m.vendor_product_family) &&
           present_or_absent(m.current_api_display_name) && present_or_absent(m.technical_service_endpoint);
}

constexpr std::array<std::string_view, 4> RUNTIME_FAMILIES = {"LOCAL_RUNTIME", "CLOUD_PROVIDER", "EXTERNAL_WORKER",
                                                              "DESKTOP_APPLICATION"};

// A discovery state missing from this list makes the whole store fail to restore, so a new state
// has to be added here before stores contain it.
constexpr std::array<std::string_view, 9> DISCOVERY_STATES = {
    "SCANNING",           "NOT_SCANNED",         "NO_CANDIDATE",
    "POLICY_BLOCKED",     "CANDIDATE_FOUND",     "DISCOVERY_FAILED",
    "MULTIPLE_CANDIDATES", "READY_FOR_SELECTION", "PREREQUISITE_MISSING"};

bool one_of(std::string_view value, std::span<const std::string_view> names) {
    return std::ranges::find(names, value) != names.end();
}

}  // namespace

// Length is tested first, so 63 or 65 digits fail without a look at the characters. The explicit
// ranges do not depend on the locale.
bool is_hex_digest64(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The sense is inverted compared with the validators: a returned value means failure, and an empty
// optional means the text is present.
std::optional<std::string> blank_field_error(std::string_view value, std::string_view code) {
    if (is_blank(value)) return std::string(code);
    return std::nullopt;
}

std::expected<void, std::string> validate_required_text_list(const std::vector<std::string>& list,
                                                             std::string_view code) {
    if (list.empty() || !entries_distinct_and_present(list)) return fail(code);
    return {};
}

// The order of checks decides which code is reported: a definition with an unknown family and a
// blank display name gets PORTABLE_RUNTIME_DEFINITION_INVALID, not the display metadata code.
std::expected<void, std::string> validate_runtime_definition(const RuntimeDefinition& d) {
    constexpr std::string_view invalid = "PORTABLE_RUNTIME_DEFINITION_INVALID";
    if (d.schema_version != "1.0.0" || !one_of(d.runtime_family, RUNTIME_FAMILIES)) return fail(invalid);
    // These texts must merely be non-blank here. Whether the schema and adapter ids refer to
    // something registered is settled by the registry loader, not by this function.
    for (const std::string* text : {&d.runtime_definition_id, &d.adapter_id, &d.adapter_version, &d.binding_schema_id,
                                    &d.settings_schema_id, &d.health_contract_id, &d.result_contract_id,
                                    &d.evidence_policy_id}) {
        if (is_blank(*text)) return fail(invalid);
    }
    if (!display_metadata_valid(d.display_metadata)) return fail("PORTABLE_RUNTIME_DISPLAY_METADATA_INVALID");
    if (auto ok = validate_required_text_list(d.capabilities, "PORTABLE_RUNTIME_CAPABILITIES_INVALID"); !ok) return ok;
    return validate_required_text_list(d.auth_modes, "PORTABLE_RUNTIME_AUTH_MODES_INVALID");
}

// Works on its own copy of the store, taken by value. On failure that copy is dropped and the
// caller gets the code alone, so a partly checked store is not handed out.
std::expected<PortableRuntimeStore, std::string> restore_portable_runtime_store(PortableRuntimeStore store) {
    // Raising the version changes this text and nothing else. An older store then has to meet the
    // same conditions as a current one.
    if (store.schema_version == "1.0.0") store.schema_version = "2.0.0";
    if (store.schema_version != "2.0.0") return fail("PORTABLE_RUNTIME_STORE_SCHEMA_UNSUPPORTED");

    std::unordered_set<std::string> definitions;
    for (const auto& definition : store.runtime_definitions) {
        if (auto ok = validate_runtime_definition(definition); !ok) return std::unexpected(std::move(ok.error()));
        if (!definitions.insert(definition.runtime_definition_id).second)
            return fail("PORTABLE_RUNTIME_DUPLICATE_DEFINITION");
    }

    std::unordered_set<std::string> discovery_ids;
    for (const auto& discovery : store.discoveries) {
        // The runtime must be among the definitions of this same store, and a discovery that
        // recorded credentials is refused outright. The four causes share one code.
        if (!one_of(discovery.state, DISCOVERY_STATES) || discovery.credentials_recorded ||
            !definitions.contains(discovery.runtime_definition_id) ||
            !discovery_ids.insert(discovery.discovery_id).second)
            return fail("PORTABLE_RUNTIME_DISCOVERY_RESTORE_INVALID");
    }

    std::unordered_set<std::string> binding_ids;
    // One runtime may have several bindings if their candidates differ: (R, c1) and (R, c2) pass,
    // but a second (R, c1) fails even under a new binding id.
    std::set<std::pair<std::string, std::string>> binding_pairs;  // runtime, selected candidate
    for (const auto& binding : store.bindings) {
        // The code speaks of duplicates, yet it is also returned for a wrong version, a state
        // other than BOUND or an unknown runtime.
        if (binding.schema_version != "1.0.0" || binding.binding_state != "BOUND" ||
            !definitions.contains(binding.runtime_definition_id) || !binding_ids.insert(binding.binding_id).second ||
            !binding_pairs.emplace(binding.runtime_definition_id, binding.selected_candidate_id).second)
            return fail("PORTABLE_RUNTIME_DUPLICATE_BINDING_IDENTITY");
    }

    std::unordered_set<std::string> execution_ids, correlation_ids, approval_ids, reservation_ids;
    for (const auto& execution : store.prepared_executions) {
        // Both ids must match in the same binding. If B1 belongs to runtime R1, an execution
        // naming B1 with R2 fails, even when R2 is defined and has bindings of its own.
        const bool bound = std::ranges::any_of(store.bindings, [&](const UserApprovedBindingRecord& b) {
            return b.binding_id == execution.binding_id && b.runtime_definition_id == execution.runtime_definition_id;
        });
        // The four inserts make execution, correlation, approval and reservation ids unique across
        // executions, so one approval or reservation cannot serve two of them. Both must also
        // appear in the consumed ledgers.
        if (!definitions.contains(execution.runtime_definition_id) || !bound || !is_hex_digest64(execution.input_digest) ||
            !execution_ids.insert(execution.execution_id).second ||
            !correlation_ids.insert(execution.correlation_id).second ||
            !approval_ids.insert(execution.approval_id).second ||
            !reservation_ids.insert(execution.budget_reservation_id).second ||
            !store.consumed_approval_ids.contains(execution.approval_id) ||
            !store.consumed_budget_reservation_ids.contains(execution.budget_reservation_id))
            return fail("PORTABLE_RUNTIME_EXECUTION_RESTORE_INVALID");
    }

    // The loop proved that each execution's approval and reservation is in its ledger and used
    // once, so equal sizes rule out leftovers. Two executions with three consumed approvals fail
    // here: one approval was spent without an execution to show for it.
    if (store.consumed_approval_ids.size() != approval_ids.size() ||
        store.consumed_budget_reservation_ids.size() != reservation_ids.size())
        return fail("PORTABLE_RUNTIME_CONSUMPTION_LEDGER_INVALID");
    return store;
}

}  // namespace portable_runtime
