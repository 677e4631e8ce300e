/*
 * Turns a typed IPC request into a response: check_request gates it, a switch picks the command,
 * and failures come back as errors instead of responses. A successful integrated prepare stores
 * its route in a RouteSlot, and the plan, evidence and envelope queries read from that slot, so
 * they fail until a prepare has succeeded. Creating a plan directly leaves the slot alone. Access
 * to the slot goes through its mutex, and an exception that escapes while the mutex is held closes
 * the slot to later reads and prepares.
 */
#include "ziz/ipc/dispatcher.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include "ziz/schema.hpp"

namespace ziz::ipc {

JSON_ENUM_DEF(ZizIpcCommand, ZIZ_IPC_COMMAND_VARIANTS)

JSON_RECORD_DEF(ZizIpcRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(command),
    JSON_F(payload, json::key_required));

// Status-only answers leave the payload at its default value, while the key itself is marked as
// required.
JSON_RECORD_DEF(ZizIpcResponse, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(command),
    JSON_F(status),
    JSON_F(payload, json::key_required));

namespace {

using error::VandrError;
using error::VandrErrorCategory;
using error::VandrErrorCode;
using ziz::integration::PreparedZizRoute;

constexpr std::string_view MALFORMED = "malformed typed ZIZ IPC request";

std::unexpected<VandrError> fail(VandrErrorCode code, VandrErrorCategory category, std::string_view message) {
    return std::unexpected(VandrError::make(code, category, message));
}
// Shared by undecodable payloads, a poisoned slot and a command value outside the enum, so a
// caller cannot tell these apart from the error.
std::unexpected<VandrError> malformed() {
    return fail(VandrErrorCode::IpcMalformedRequest, VandrErrorCategory::Input, MALFORMED);
}

// Changes only the ASCII letters A to Z and so does not depend on the locale: "API_Key" becomes
// "api_key", and other bytes pass unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The short words must match the whole key, so an ordinary name such as "token_count" is accepted.
// The longer ones match anywhere, so "my_api_key_id" is refused.
bool credential_key(std::string_view key) {
    const std::string k = lower(key);
    if (k == "token" || k == "secret" || k == "password" || k == "credential") return true;
    // Keys that carry a raw key or bearer value under a longer name.
    for (std::string_view word : {"api_key", "access_token", "refresh_token", "session_token", "private_key"}) {
        if (k.find(word) != std::string::npos) return true;
    }
    return false;
}

// Holds the slot's lock; an exception that leaves while it is held poisons it.
class SlotLock {
public:
    // Remembers how many exceptions were already in flight, so a lock taken during stack unwinding
    // does not count an older exception as its own.
    explicit SlotLock(RouteSlot& s) : s_(s), lock_(s.mutex), exceptions_(std::uncaught_exceptions()) {}
    // The body runs before lock_ is destroyed, so poisoned is written while the mutex is still
    // held.
    ~SlotLock() {
        if (std::uncaught_exceptions() > exceptions_) s_.poisoned = true;
    }

private:
    RouteSlot& s_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
};

// Runs part under the lock and returns the JSON value it built, so the caller keeps no reference
// into the slot once the lock is gone. A poisoned slot is reported before an empty one.
template <class F>
std::expected<json::Value, VandrError> read_slot(RouteSlot& slot, F part) {
    SlotLock lock(slot);
    if (slot.poisoned) return malformed();
    if (!slot.route) {
        return fail(VandrErrorCode::InternalFailure, VandrErrorCategory::Input,
                    "canonical ZIZ route has not been prepared");
    }
    return part(*slot.route);
}

ZizIpcResponse answer(ZizIpcCommand command, std::string_view status, json::Value payload = {}) {
    return {std::string(IPC_SCHEMA_VERSION), command, std::string(status), std::move(payload)};
}

// A route without an envelope gives a default JSON value instead of an error, which keeps the
// "envelope" key present in the prepare answer.
json::Value envelope_value(const PreparedZizRoute& route) {
    return route.envelope ? ziz::plan::to_value(*route.envelope) : json::Value();
}

}  // namespace

// Descends through objects and arrays and stops at the first hit; other values end the descent
// with false. For {"a":[{"Password":1}]} it goes from object to array to object, where the lowered
// key matches. Recursion depth follows the nesting of the payload.
bool contains_raw_credential(const json::Value& value) {
    if (value.is_object()) {
        for (const auto& member : value.as_object()) {
            if (credential_key(member.key) || contains_raw_credential(member.value)) return true;
        }
    } else if (value.is_array()) {
        for (const auto& element : value.as_array()) {
            if (contains_raw_credential(element)) return true;
        }
    }
    return false;
}

// The version is compared first, so a request of another protocol version is refused before its
// payload is looked at. The payload scan applies to every command, including those that ignore
// their payload.
std::expected<void, VandrError> check_request(const ZizIpcRequest& request) {
    if (request.schema_version != IPC_SCHEMA_VERSION) {
        return fail(VandrErrorCode::IpcSchemaVersionMismatch, VandrErrorCategory::Schema,
                    "ZIZ IPC schema version mismatch");
    }
    if (auto ok = ziz::schema::validate_ipc_schema(request.schema_version); !ok) return std::unexpected(ok.error());
    if (contains_raw_credential(request.payload)) {
        return std::unexpected(VandrError::native_boundary("raw credential material is forbidden in ZIZ IPC"));
    }
    return {};
}

// A function-local static is built on the first call, with initialization that is thread-safe, and
// the returned reference stays valid until static destruction at exit.
RouteSlot& process_route_slot() {
    static RouteSlot slot;
    return slot;
}

std::expected<ZizIpcResponse, VandrError> ZizIpcDispatcher::dispatch(ZizIpcRequest request) {
    return dispatch(process_route_slot(), std::move(request));
}

// Takes the request by value so that the payload can be moved into the decoder. Tests or embedders
// can pass a slot of their own and keep its route apart from the process-wide one.
std::expected<ZizIpcResponse, VandrError> ZizIpcDispatcher::dispatch(RouteSlot& slot, ZizIpcRequest request) {
    if (auto ok = check_request(request); !ok) return std::unexpected(ok.error());
    using C = ZizIpcCommand;
    const C command = request.command;
    switch (command) {
        // This and the next three commands answer with a fixed status and read neither the payload
        // nor the slot.
        case C::CapabilitiesResolve: return answer(command, "CAPABILITY_REQUIREMENT_REQUIRED");
        case C::TargetsDiscover: return answer(command, "DISCOVERY_NOT_IMPLEMENTED");
        case C::ExecutionAuthorizeCandidate: return answer(command, "AUTHORITY_GATE_REQUIRED");
        case C::ExecutionStatus: return answer(command, "EXECUTION_NOT_STARTED");
        // A member of the enum like its neighbours, yet answered with an error, so a caller never
        // receives a response that suggests a start.
        case C::ExecutionStart:
            return fail(VandrErrorCode::IpcUnknownCommand, VandrErrorCategory::NoRoute,
                        "execution start is not materialized in Wave C");
        // Decodes PlannerInputs directly, without compatibility checks or ranking. No envelope is
        // made, and PlanInspect goes on showing the last prepared route.
        case C::PlanCreate: {
            auto inputs = json::from_value<ziz::plan::PlannerInputs>(std::move(request.payload));
            if (!inputs) return malformed();
            auto plan = ziz::plan::ExecutionPlanner::create(std::move(*inputs));
            if (!plan) return std::unexpected(plan.error());
            json::Object payload;
            payload.insert_or_assign("plan", ziz::plan::to_value(*plan));
            payload.insert_or_assign("routing_evidence",
                                     ziz::plan::to_value(ziz::plan::RoutingEvidence::from_plan(*plan)));
            return answer(command, "CANDIDATE_PLAN_CREATED", json::Value(std::move(payload)));
        }
        case C::IntegratedPrepare: {
            auto input = json::from_value<ziz::integration::IntegratedZizInput>(std::move(request.payload));
            if (!input) return malformed();
            // Authority is never taken from the caller: an envelope is minted
            // only when the core itself resolved an authorized candidate, and
            // no authority gate is reachable through this protocol.
            if (input->authority_state == ziz::plan::PlannerAuthorityState::AuthorizedCandidate) {
                // Other states pass through unchanged; Rejected is still turned down by
                // ExecutionPlanner::create if planning gets that far.
                input->authority_state = ziz::plan::PlannerAuthorityState::ApprovalRequired;
            }
            auto route = ziz::integration::IntegratedZizCore::prepare(std::move(*input));
            if (!route) return std::unexpected(route.error());
            json::Object payload;
            // The answer is built before the route is moved into the slot, since its fields could
            // not be relied on afterwards. It also keeps the JSON conversion outside the lock.
            payload.insert_or_assign("plan", ziz::plan::to_value(route->plan));
            payload.insert_or_assign("envelope", envelope_value(*route));
            payload.insert_or_assign("routing_evidence", ziz::plan::to_value(route->routing_evidence));
            payload.insert_or_assign("planning_status", json::Value(json::enum_name(route->planning_status)));
            {
                // The block limits the lock to the poison check and the store. A failed prepare
                // has returned by now, so the previous route survives it; with concurrent
                // prepares, the last to take the lock determines the stored route.
                SlotLock lock(slot);
                if (slot.poisoned) return malformed();
                slot.route = std::move(*route);
            }
            return answer(command, "CANONICAL_INTEGRATED_ROUTE_PREPARED", json::Value(std::move(payload)));
        }
        case C::PlanInspect: {
            auto v = read_slot(slot, [](const PreparedZizRoute& r) { return ziz::plan::to_value(r.plan); });
            if (!v) return std::unexpected(v.error());
            return answer(command, "CANONICAL_PLAN_AVAILABLE", std::move(*v));
        }
        case C::RoutingEvidence: {
            auto v = read_slot(slot, [](const PreparedZizRoute& r) { return ziz::plan::to_value(r.routing_evidence); });
            if (!v) return std::unexpected(v.error());
            return answer(command, "CANONICAL_ROUTING_EVIDENCE_AVAILABLE", std::move(*v));
        }
        // Fails only for a poisoned or empty slot; a stored route that has no envelope still
        // answers, with the default JSON value as payload.
        case C::EnvelopeInspect: {
            auto v = read_slot(slot, envelope_value);
            if (!v) return std::unexpected(v.error());
            return answer(command, "CANONICAL_ENVELOPE_AVAILABLE", std::move(*v));
        }
    }
    // Each case returns, so this is reached only by a command value that matches no enumerator.
    return malformed();
}

}  // namespace ziz::ipc
