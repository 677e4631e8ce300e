// The usage-policy gate: a pure function of the route's facts. An "ALLOW"
// here still leaves the runtime's own authority checks to run.
#include <algorithm>
#include <expected>
#include <string>
#include <utility>

#include "ai_settings_runtime/checks.hpp"
#include "ai_settings_runtime/settings_commands.hpp"
#include "headless/domain/text_checks.hpp"
#include "headless/util/util.hpp"

namespace ai_settings_runtime {

// Turns the facts of one route into a decision, a reason and an outcome. The input is first
// serialized, screened by deny_secret_bearing_values and digested; a failure in the serializing or
// the screening is the error return, while a refused route is an ordinary result that says DENY.
// The checks then run in a fixed order and the first that applies answers, so the saved decision
// counts only once workspace, capability, connection, authorization and the enabled flag have let
// the route through.
std::expected<ai_settings::AiPolicyEvaluationResult, std::string> evaluate_usage_policy(
    const ai_settings::AiPolicyEvaluationInput& input) {
    auto value = json::to_value(input);
    if (!value) return std::unexpected(std::string("AI_POLICY_INPUT_SERIALIZATION_FAILED"));
    if (auto r = deny_secret_bearing_values(*value); !r) return std::unexpected(r.error());
    ai_settings::AiPolicyEvaluationResult out;
    // The digest covers the input as it was given, before the normalizing below: " allow " and
    // "ALLOW" reach the same decision under different digests.
    out.input_digest = headless::util::sha256_hex(value->to_compact());
    out.policy_version = "1.0.0";
    out.authority_disposition = "SETTINGS_GATE_ONLY";

    std::string decision(headless::domain::trim_unicode_whitespace(input.decision));
    for (char& c : decision)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string authorization = input.authorization_state;
    for (char& c : authorization)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // An absent id counts as GLOBAL on both sides. A GLOBAL policy fits whatever workspace is
    // asked for, but a policy saved for "w1" is refused when the request names no workspace, since
    // "w1" differs from "GLOBAL".
    const std::string policy_workspace = input.policy_workspace_id.value_or("GLOBAL");
    const std::string workspace = input.workspace_id.value_or("GLOBAL");

    auto answer = [&](std::string d, std::string reason, std::string outcome) {
        out.decision = std::move(d);
        out.decision_reason = std::move(reason);
        out.execution_outcome = std::move(outcome);
        return out;
    };
    auto deny = [&](std::string reason) { return answer("DENY", std::move(reason), "EXECUTION_PROHIBITED"); };
    constexpr const char* DISABLED = "The selected AI identity is disabled in saved Settings.";
    if (policy_workspace != "GLOBAL" && policy_workspace != workspace)
        return deny("The saved workspace policy does not apply to the requested workspace.");
    if (!input.capability_registered) return deny("The requested capability is not registered for this AI identity.");
    if (!input.connection_bound) return deny("No validated Settings connection is bound to this route.");
    if (authorization == "denied") return deny("The current authorization observation denies this route.");
    if (!input.enabled) return deny(DISABLED);
    if (decision == "DENY") return deny("The bound usage policy explicitly denies this route.");
    if (decision == "ALLOW")
        return answer("ALLOW", "The bound usage policy allows this declared route; runtime authority checks still apply.",
                      "SETTINGS_GATE_PASSED");
    if (decision == "DISABLED") return deny(DISABLED);
    if (decision == "REQUIRE_APPROVAL" || decision == "ALWAYS_ASK" || decision == "RISK_BASED" ||
        decision == "MANUAL_ONLY")
        return answer("REQUIRE_APPROVAL",
                      "Explicit user approval is required because no lower-risk admission proof is bound.",
                      "AWAITING_USER_APPROVAL");
    // An empty or misspelt decision ends here too, so a new policy word is denied until it gets
    // its own branch above.
    return deny("Unknown policy values fail closed.");
}

}  // namespace ai_settings_runtime
