/*
 * Builds a validation report from settings and an object registry that the caller passes in. A
 * digest of both ties the report to its input. The checks run first, and their outcomes are then
 * turned into layers, in a fixed order, through one local helper. A failed check becomes a FAIL
 * layer and the run goes on; the function returns an error only when the digest or the registry's
 * JSON form cannot be made. The overall result is derived last, from the finished layers.
 */
#include "ai_settings_runtime/validation.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "ai_settings_runtime/checks.hpp"
#include "ai_settings_runtime/store.hpp"

namespace ai_settings_runtime {

namespace {

// The three word lists are compared exactly, case included, so "validated" is unknown where
// "VALIDATED" is known. A state missing here turns its whole layer to FAIL.
constexpr std::array<std::string_view, 7> CONNECTION_VALIDATION_STATES{
    "FAILED", "VALIDATED", "NOT_VALIDATED", "NOT_PERFORMED", "NOT_CONNECTED", "NEEDS_VALIDATION",
    "OBSERVED_NOT_VALIDATED"};
constexpr std::array<std::string_view, 4> POLICY_DECISIONS{"DENY", "ALLOW", "DISABLED", "REQUIRE_APPROVAL"};
constexpr std::array<std::string_view, 3> READINESS_STATES{"NOT_READY", "NOT_PERFORMED", "SETTINGS_READY_CANDIDATE"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// The first of two checks that fails, the second run only when the first passes.
template <class Check>
std::expected<void, std::string> both(Check check, const json::Value& a, const json::Value& b) {
    if (auto r = check(a); !r) return r;
    return check(b);
}

}  // namespace

std::expected<ai_settings::AiSettingsValidationResult, std::string> run_settings_validation(
    const ai_settings::AiSettingsValidationInput& input) {
    using Layer = ai_settings::AiSettingsValidationLayer;
    ai_settings::AiSettingsValidationResult out;
    out.observed_at = epoch_millis_text();
    // Digest and serialization come before any layer is added, so a caller gets either a complete
    // report or an error, never a partly filled list.
    auto digest = settings_content_digest(input.settings, input.objects);
    if (!digest) return std::unexpected(digest.error());
    out.input_digest = *digest;
    auto registry = json::to_value(input.objects);
    if (!registry) return std::unexpected(std::string("SETTINGS_OBJECT_REGISTRY_SERIALIZATION_FAILED"));
    // These two checks walk plain JSON, which is why the registry was serialized above. Settings
    // go first: if both parts break a rule, the layer reports the settings' error.
    const auto secrets = both(deny_secret_bearing_values, input.settings, *registry);
    const auto texts = both(validate_text_values, input.settings, *registry);
    const auto objects = validate_object_registry(input.objects);
    const auto& r = input.objects;

    auto add = [&](std::string_view layer, std::string_view result, std::string reason) {
        out.layers.push_back(Layer{std::string(layer), std::string(result), std::move(reason)});
    };
    if (input.settings.is_object()) add("SCHEMA_VALIDATION", "PASS", "Settings payload is an object.");
    else add("SCHEMA_VALIDATION", "FAIL", "Settings payload must be an object.");
    if (texts) add("INPUT_CONSTRAINT_VALIDATION", "PASS", "Text length and control-character constraints are satisfied.");
    else add("INPUT_CONSTRAINT_VALIDATION", "FAIL", texts.error());
    if (objects) add("REGISTRY_VALIDATION", "PASS", "Stable IDs and object references are internally consistent.");
    else add("REGISTRY_VALIDATION", "FAIL", objects.error());
    if (secrets) add("SECRET_NON_DISCLOSURE", "PASS", "No secret-bearing field is present.");
    else add("SECRET_NON_DISCLOSURE", "FAIL", secrets.error());

    // Emptiness is tested first because all_of is true for an empty list, which would report PASS
    // with nothing checked. The policy and readiness layers below use the same order.
    if (r.connections.empty())
        add("CONNECTION_VALIDATION", "NOT_PERFORMED", "No connection record is registered.");
    else if (std::all_of(r.connections.begin(), r.connections.end(), [](const auto& c) {
                 // Only the vocabulary is judged here. A connection whose state is "FAILED" still
                 // passes this layer, while one with an unlisted word fails it.
                 return one_of(CONNECTION_VALIDATION_STATES, c.metadata.validation_state);
             }))
        add("CONNECTION_VALIDATION", "PASS",
            "Connection validation states are explicit; they are not promoted to runtime authorization.");
    else add("CONNECTION_VALIDATION", "FAIL", "One or more connection validation states are unknown.");

    // One observation with a state other than NOT_PERFORMED is enough: NOT_PERFORMED next to
    // PROGRAM_APPROVAL_BOUND gives PASS. An empty list makes any_of false and so lands in
    // NOT_PERFORMED. This layer has no FAIL outcome.
    if (std::any_of(r.authorization_observations.begin(), r.authorization_observations.end(),
                    [](const auto& a) { return a.authorization_state != "NOT_PERFORMED"; }))
        add("AUTHORIZATION_VALIDATION", "PASS", "An explicit authorization observation is registered.");
    else
        add("AUTHORIZATION_VALIDATION", "NOT_PERFORMED",
            "Settings did not access credentials or infer provider authorization.");

    if (r.usage_policies.empty())
        add("POLICY_VALIDATION", "NOT_PERFORMED", "No usage policy record is registered.");
    else if (std::all_of(r.usage_policies.begin(), r.usage_policies.end(),
                         [](const auto& p) { return one_of(POLICY_DECISIONS, p.decision); }))
        add("POLICY_VALIDATION", "PASS", "Usage policy decisions use registered fail-closed vocabulary.");
    else add("POLICY_VALIDATION", "FAIL", "An unknown usage policy decision was found.");

    if (r.readiness_observations.empty())
        add("READINESS_VALIDATION", "NOT_PERFORMED", "No Settings readiness observation is registered.");
    else if (std::all_of(r.readiness_observations.begin(), r.readiness_observations.end(),
                         [](const auto& o) { return one_of(READINESS_STATES, o.readiness_state); }))
        add("READINESS_VALIDATION", "PASS",
            "Settings readiness is explicit and remains separate from runtime execution readiness.");
    else add("READINESS_VALIDATION", "FAIL", "An unknown Settings readiness state was found.");

    if (!r.discovery_observations.empty())
        add("DISCOVERY_VALIDATION", "PASS", "Discovery observations remain separate from registration records.");
    else add("DISCOVERY_VALIDATION", "NOT_PERFORMED", "No current discovery observation is bound.");
    // Both of these layers are constant, whatever the input holds.
    add("EXECUTION_VALIDATION", "NOT_PERFORMED", "AI Settings validation does not execute a runtime.");
    add("EVIDENCE_VALIDATION", "NOT_PERFORMED",
        "Execution evidence is evaluated only when an execution proof record is bound.");

    const bool failed = std::any_of(out.layers.begin(), out.layers.end(), [](const Layer& l) { return l.result == "FAIL"; });
    // PARTIAL is the best overall result, since the execution and evidence layers are
    // NOT_PERFORMED in each run. Nine PASS layers and those two give PARTIAL; a single FAIL among
    // the nine gives FAIL.
    out.result = failed ? "FAIL" : "PARTIAL";
    return out;
}

}  // namespace ai_settings_runtime
