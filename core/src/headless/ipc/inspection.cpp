// The client's two inspection calls: the work query and the machine inspection.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "headless/ipc/client.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/util/util.hpp"
#include "integration_helper/r2/machine_request.hpp"

namespace headless::ipc {

using headless::domain::ControlPlaneError;
using headless::service::invocation::LocalWorkQuery;

// Every path out is a Result: a refused context comes back unchanged, a payload that will not
// serialise is turned into a ControlPlaneError, and what local_request returns is passed straight
// on. The optional filters go into the query as given, so an absent one stays absent.
ControlPlaneClient::Result<json::Value> ControlPlaneClient::inspect_local_operation(
    std::string_view origin, std::string_view operation_id, std::optional<std::string> work_id,
    std::optional<std::uint64_t> report_revision, std::optional<std::string> bundle_id) const {
    std::string key = headless::util::new_id("inspection");
    auto invocation = local_context(origin, operation_id, key);
    if (!invocation) return std::unexpected(std::move(invocation.error()));
    LocalWorkQuery query{std::move(*invocation), std::move(work_id), report_revision, std::move(bundle_id)};
    auto payload = json::to_value(query);
    if (!payload) return std::unexpected(ControlPlaneError::from_json(payload.error()));
    return local_request("local.work.query", std::move(*payload));
}

ControlPlaneClient::Result<json::Value> ControlPlaneClient::inspect_predecessor_input(
    std::string_view origin, headless::machine::MachineInspection inspection) const {
    // Taken first, while the inspection is still whole. The same tag is both the operation given
    // to local_context and the "operation" member of the payload, so the two cannot disagree.
    std::string operation(headless::machine::operation_name(inspection));
    std::string key = headless::util::new_id("machine-inspection");
    auto invocation = local_context(origin, operation, key);
    if (!invocation) return std::unexpected(std::move(invocation.error()));
    // This step has to come after local_context, whose ids it overwrites, and before the
    // inspection is moved into the request, because the text it parses is a view into that
    // inspection.
    if (headless::machine::is_integration(inspection)) {
        // An onboarding request keeps its own identifiers end to end; any
        // other text leaves the session's.
        auto request = integration_helper::r2::parse_request(headless::machine::integration_request_json(inspection));
        if (request) {
            invocation->request_id = std::move(request->request_id);
            invocation->correlation_id = std::move(request->correlation_id);
        }
    }
    // Both sources are moved from here; neither the inspection nor the invocation may be read
    // below this line.
    headless::machine::LocalMachineInspectionRequest request{std::move(*invocation), std::move(inspection)};
    auto payload = json::to_value(request);
    if (!payload) return std::unexpected(ControlPlaneError::from_json(payload.error()));
    return local_request("local.machine.inspect", std::move(*payload));
}

}  // namespace headless::ipc
