#include "portable_runtime/binding.hpp"

#include <optional>
#include <vector>

#include "headless/util/util.hpp"
#include "json/record.hpp"

namespace portable_runtime {

std::expected<std::string, std::string> portable_binding_identity(const UserApprovedBindingRecord& b) {
    const std::vector<std::optional<std::string>> identity = {
        b.runtime_definition_id,  b.selected_candidate_id,       b.identity_reference,
        b.organization_reference, b.project_reference,           b.location_reference,
        b.model_reference,        b.credential_reference,        b.installation_identity,
        b.installation_path_reference, b.handoff_transport,      b.result_return_transport,
        b.approval_reference};
    auto text = json::to_compact(identity);
    if (!text) return std::unexpected(std::string("PORTABLE_RUNTIME_SERIALIZATION_FAILED"));
    return "binding:" + headless::util::sha256_hex(*text).substr(0, 20);
}

}  // namespace portable_runtime
