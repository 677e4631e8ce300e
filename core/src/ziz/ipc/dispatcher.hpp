// The typed request/response protocol "ziz.ipc.v1" through which the desktop
// reaches the planner. It checks the envelope, refuses raw credential
// material, runs one of ten commands, and keeps the process's canonical route.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/vandr_error.hpp"
#include "json/record.hpp"
#include "ziz/integration/core.hpp"

namespace ziz::ipc {

inline constexpr std::string_view IPC_SCHEMA_VERSION = "ziz.ipc.v1";

#define ZIZ_IPC_COMMAND_VARIANTS(X)                                      \
    X(CapabilitiesResolve, "ziz.capabilities.resolve")                   \
    X(TargetsDiscover, "ziz.targets.discover")                           \
    X(PlanCreate, "ziz.plan.create")                                     \
    X(PlanInspect, "ziz.plan.inspect")                                   \
    X(ExecutionAuthorizeCandidate, "ziz.execution.authorize_candidate") \
    X(ExecutionStart, "ziz.execution.start")                             \
    X(ExecutionStatus, "ziz.execution.status")                           \
    X(RoutingEvidence, "ziz.routing.evidence")                           \
    X(IntegratedPrepare, "ziz.integrated.prepare")                       \
    X(EnvelopeInspect, "ziz.envelope.inspect")
JSON_ENUM(ZizIpcCommand, ZIZ_IPC_COMMAND_VARIANTS)

struct ZizIpcRequest {
    std::string schema_version;
    ZizIpcCommand command{};
    json::Value payload;
};
JSON_RECORD(ZizIpcRequest);

struct ZizIpcResponse {
    std::string schema_version;
    ZizIpcCommand command{};
    std::string status;
    json::Value payload;
};
JSON_RECORD(ZizIpcResponse);

// The canonical route: empty until a prepare succeeds, then replaced by each.
class RouteSlot {
public:
    std::mutex mutex;
    bool poisoned = false;
    std::optional<ziz::integration::PreparedZizRoute> route;
};

// True when an object key anywhere in the value names raw credential material.
bool contains_raw_credential(const json::Value& value);
std::expected<void, error::VandrError> check_request(const ZizIpcRequest& request);

class ZizIpcDispatcher {
public:
    // Against the process-wide route slot.
    static std::expected<ZizIpcResponse, error::VandrError> dispatch(ZizIpcRequest request);
    // Against a given slot.
    static std::expected<ZizIpcResponse, error::VandrError> dispatch(RouteSlot& slot, ZizIpcRequest request);
};

RouteSlot& process_route_slot();

}  // namespace ziz::ipc
