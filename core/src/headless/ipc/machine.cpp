/*
 * Gives the machine inspections their JSON form and answers questions about the kind an inspection
 * holds. The kind is never stored apart: it is the index of the variant, from which the tag, the
 * integration test and the request text are all derived.
 */
#include "headless/ipc/machine.hpp"

namespace headless::machine {

JSON_RECORD_DEF(VedeSnapshotStructure, json::Unknown::Refuse, JSON_F(snapshot_json));
JSON_RECORD_DEF(VedeSnapshotMap, json::Unknown::Refuse, JSON_F(snapshot_json), JSON_F(kind));
JSON_RECORD_DEF(VedeSnapshotReconcile, json::Unknown::Refuse, JSON_F(snapshot_json));
JSON_RECORD_DEF(VedeSnapshotCompare, json::Unknown::Refuse, JSON_F(before_json), JSON_F(after_json));
JSON_RECORD_DEF(IntegrationDiscover, json::Unknown::Refuse, JSON_F(request_json));
JSON_RECORD_DEF(IntegrationNormalize, json::Unknown::Refuse, JSON_F(request_json));
JSON_RECORD_DEF(IntegrationValidate, json::Unknown::Refuse, JSON_F(request_json));
JSON_RECORD_DEF(IntegrationPrepare, json::Unknown::Refuse, JSON_F(request_json));

// Entries must stand in the order of the std::variant's alternatives, since operation_name looks
// the tag up by index: a VedeSnapshotMap has index 1 and so gets "VEDE_SNAPSHOT_MAP".
JSON_TAGGED_DEF(MachineInspection, input, json::Tagging::Internal, "operation", "",
                JSON_VARIANT("VEDE_SNAPSHOT_STRUCTURE", "VedeSnapshotStructure"),
                JSON_VARIANT("VEDE_SNAPSHOT_MAP", "VedeSnapshotMap"),
                JSON_VARIANT("VEDE_SNAPSHOT_RECONCILE", "VedeSnapshotReconcile"),
                JSON_VARIANT("VEDE_SNAPSHOT_COMPARE", "VedeSnapshotCompare"),
                JSON_VARIANT("INTEGRATION_DISCOVER", "IntegrationDiscover"),
                JSON_VARIANT("INTEGRATION_NORMALIZE", "IntegrationNormalize"),
                JSON_VARIANT("INTEGRATION_VALIDATE", "IntegrationValidate"),
                JSON_VARIANT("INTEGRATION_PREPARE", "IntegrationPrepare"));

JSON_RECORD_DEF(LocalMachineInspectionRequest, json::Unknown::Refuse, JSON_F(invocation), JSON_F(input));

std::string_view operation_name(const MachineInspection& inspection) {
    // The null pointer only selects the overload by its type.
    const auto& desc = json_tagged_desc(static_cast<const MachineInspection*>(nullptr));
    return desc.variants[inspection.input.index()].tag;
}

// Indices 0 to 3 are the snapshot kinds and 4 to 7 the integration ones, so a snapshot kind added
// after the fourth would count as integration.
bool is_integration(const MachineInspection& inspection) { return inspection.input.index() >= 4; }

std::string_view integration_request_json(const MachineInspection& inspection) {
    // The view points into the inspection and dies with it.
    return std::visit(
        [](const auto& v) -> std::string_view {
            if constexpr (requires { v.request_json; }) return v.request_json;
            else return {};
        },
        inspection.input);
}

}  // namespace headless::machine
