/*
 * Checks a public runtime selection request and turns it into the internal selection constraint.
 * The request is taken by value, so its strings and lists are moved into the result. Refusals
 * carry a bare code as text, and no constraint is built until the checks have passed.
 */
#include "headless/public_projection/selection.hpp"

#include <algorithm>
#include <utility>

#include "headless/domain/text_checks.hpp"
#include "headless/util/text_lists.hpp"

namespace public_projection {

namespace rs = headless::runtime_selection;

std::expected<rs::RuntimeSelectionConstraint, std::string> resolve_public_runtime_selection_request(
    PublicRuntimeSelectionRequest request) {
    if (headless::domain::is_blank(request.requesting_actor)) {
        return std::unexpected(std::string("PUBLIC_RUNTIME_SELECTION_ACTOR_REQUIRED"));
    }
    const bool automatic = request.mode == PublicRuntimeSelectionMode::Auto;
    // Together with the next test this ties the reference to the mode: Prefer or Pin without one
    // fails here, Auto with one fails below.
    if (!request.requested_runtime_ref && !automatic) {
        return std::unexpected(std::string("PUBLIC_RUNTIME_SELECTION_REFERENCE_REQUIRED"));
    }
    if (request.requested_runtime_ref && automatic) {
        return std::unexpected(std::string("PUBLIC_RUNTIME_SELECTION_AUTO_REFERENCE_FORBIDDEN"));
    }
    // A list of b, a, b becomes a, b, so requests that differ in order or repeats give the same
    // constraint.
    headless::util::sort_unique(request.required_capabilities);

    rs::RuntimeSelectionConstraint c;
    // The public enumerations list the same names in the same order.
    c.mode = static_cast<rs::RuntimeSelectionMode>(static_cast<int>(request.mode));
    c.runtime_class = rs::RuntimeClass::AiModelRuntime;
    if (auto& ref = request.requested_runtime_ref) {
        // Filled by position, so the order must follow the members of TypedRuntimeReference.
        c.requested_runtime_ref = rs::TypedRuntimeReference{
            std::move(ref->runtime_definition_id),
            static_cast<rs::RuntimeClass>(static_cast<int>(ref->runtime_class)),
            std::move(ref->provider_id),
            std::move(ref->resource_id),
            std::move(ref->administrative_boundary),
            std::move(ref->location),
            std::move(ref->capabilities),
            std::move(ref->endpoint_revision),
            static_cast<rs::CandidateFreshness>(static_cast<int>(ref->freshness))};
    }
    // A pinned runtime must not be replaced by another; a preference or an automatic choice may
    // fall back.
    c.fallback_policy = request.mode == PublicRuntimeSelectionMode::Pin ? rs::FallbackPolicy::Deny
                                                                         : rs::FallbackPolicy::AuthorizedEligible;
    c.scope = rs::SelectionScope::ThisWork;
    c.requesting_actor = std::move(request.requesting_actor);
    c.work_revision = request.work_revision;
    c.policy_context = std::string(RUNTIME_SELECTION_POLICY);
    // Auto and Prefer are named and whatever is left counts as a pin, so a new mode would silently
    // become UserPin.
    c.binding_source = automatic ? rs::BindingSource::AutoSelection
                       : request.mode == PublicRuntimeSelectionMode::Prefer ? rs::BindingSource::UserPreference
                                                                            : rs::BindingSource::UserPin;
    c.required_capabilities = std::move(request.required_capabilities);
    return c;
}

}  // namespace public_projection
