/*
 * Resolves a set of required versions against the lists in a registry document. The registry text
 * is parsed, each of the seven required versions is paired with its list, and two passes over the
 * pairs give the verdict. A registry that cannot be read is an error, separate from the
 * Incompatible verdict.
 */
#include "ziz/compatibility.hpp"

#include <array>
#include <utility>

#include "embedded/documents.hpp"
#include "headless/registry/text.hpp"

namespace ziz::compatibility {

JSON_RECORD_DEF(Supported, json::Unknown::Skip, JSON_F(client_api_versions), JSON_F(engine_versions),
                JSON_F(runtime_api_versions), JSON_F(sync_protocol_versions), JSON_F(work_record_schema_versions),
                JSON_F(report_schema_versions), JSON_F(plan_schema_versions));

JSON_RECORD_DEF(Registry, json::Unknown::Skip, JSON_F(supported));

std::expected<CompatibilityState, error::VandrError> resolve_against(std::string_view registry_text,
                                                                     const CompatibilityRequirement& req) {
    auto registry = json::from_text<Registry>(registry_text, json::Nesting::ReadValues);
    if (!registry) {
        return std::unexpected(
            error::VandrError::make(error::VandrErrorCode::RuntimeIncompatible, 3, "compatibility registry is malformed"));
    }
    const auto& s = registry->supported;
    // The pairs hold pointers into req and the parsed registry, so nothing is copied and the table
    // must not outlive either. Each value has to stand beside its own list.
    const std::array<std::pair<const std::string*, const std::set<std::string>*>, 7> fields = {{
        {&req.client_api_version, &s.client_api_versions},
        {&req.engine_version, &s.engine_versions},
        {&req.runtime_api_version, &s.runtime_api_versions},
        {&req.sync_protocol_version, &s.sync_protocol_versions},
        {&req.work_record_schema_version, &s.work_record_schema_versions},
        {&req.report_schema_version, &s.report_schema_versions},
        {&req.plan_schema_version, &s.plan_schema_versions},
    }};
    // Blanks are looked for in a full pass of their own, so they take precedence: an unlisted
    // engine version together with a blank plan schema version gives UnknownCompatibility, not
    // Incompatible.
    for (const auto& [value, supported] : fields) {
        if (headless::registry::is_blank(*value)) return CompatibilityState::UnknownCompatibility;
    }
    for (const auto& [value, supported] : fields) {
        // Membership is by exact string: "1.0" does not match a listed "1", and an empty list
        // matches nothing.
        if (!supported->contains(*value)) return CompatibilityState::Incompatible;
    }
    return CompatibilityState::Compatible;
}

std::expected<CompatibilityState, error::VandrError> resolve(const CompatibilityRequirement& requirement) {
    return resolve_against(embedded::ziz_runtime_compatibility_registry(), requirement);
}

}  // namespace ziz::compatibility
