// A predecessor input handed to the control-plane service for inspection:
// architecture snapshots or an integration request, carried as JSON text.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "headless/service/invocation/records.hpp"
#include "json/record.hpp"
#include "vede/r1/projection_kind.hpp"

namespace headless::machine {

struct VedeSnapshotStructure {
    std::string snapshot_json;
};
JSON_RECORD(VedeSnapshotStructure);

struct VedeSnapshotMap {
    std::string snapshot_json;
    vede::r1::ProjectionKind kind = vede::r1::ProjectionKind::Snapshot;
};
JSON_RECORD(VedeSnapshotMap);

struct VedeSnapshotReconcile {
    std::string snapshot_json;
};
JSON_RECORD(VedeSnapshotReconcile);

struct VedeSnapshotCompare {
    std::string before_json;
    std::string after_json;
};
JSON_RECORD(VedeSnapshotCompare);

struct IntegrationDiscover {
    std::string request_json;
};
JSON_RECORD(IntegrationDiscover);

struct IntegrationNormalize {
    std::string request_json;
};
JSON_RECORD(IntegrationNormalize);

struct IntegrationValidate {
    std::string request_json;
};
JSON_RECORD(IntegrationValidate);

struct IntegrationPrepare {
    std::string request_json;
};
JSON_RECORD(IntegrationPrepare);

// Tagged by its member "operation"; the tag names the one operation the
// inspection's local session allows.
struct MachineInspection {
    std::variant<VedeSnapshotStructure, VedeSnapshotMap, VedeSnapshotReconcile, VedeSnapshotCompare,
                 IntegrationDiscover, IntegrationNormalize, IntegrationValidate, IntegrationPrepare>
        input;
};
JSON_TAGGED(MachineInspection);

// The tag of the inspection's kind, e.g. "VEDE_SNAPSHOT_MAP".
std::string_view operation_name(const MachineInspection& inspection);
bool is_integration(const MachineInspection& inspection);
// The integration request text of an integration kind; empty otherwise.
std::string_view integration_request_json(const MachineInspection& inspection);

// Payload of "local.machine.inspect".
struct LocalMachineInspectionRequest {
    headless::service::invocation::HeadlessInvocation invocation;
    MachineInspection input;
};
JSON_RECORD(LocalMachineInspectionRequest);

}  // namespace headless::machine
