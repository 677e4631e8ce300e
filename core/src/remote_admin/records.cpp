/*
 * Binds the protocol's enums, records and tagged unions to their JSON form, and derives the
 * identifier that ties a response to its request. The records refuse members they do not list, so
 * a field added to a struct in the header has to be added to its list here as well.
 */
#include "remote_admin/records.hpp"

namespace remote_admin {

JSON_ENUM_DEF(RemoteAdminErrorCode, REMOTE_ADMIN_ERROR_CODE_VARIANTS)
JSON_ENUM_DEF(RemoteAdminResponseStatus, REMOTE_ADMIN_RESPONSE_STATUS_VARIANTS)

JSON_RECORD_DEF(RemoteAdminClientConfig, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(endpoint),
    JSON_F(server_name),
    JSON_F(ca_certificate_der_path),
    JSON_F(client_certificate_der_path),
    JSON_F(client_private_key_der_path),
    JSON_F(connect_timeout_seconds),
    JSON_F(response_timeout_seconds),
    JSON_F(maximum_response_bytes));

JSON_RECORD_DEF_EMPTY(RemoteAdminHealth, json::Unknown::Refuse)
JSON_RECORD_DEF(RemoteAdminExecute, json::Unknown::Refuse, JSON_F(request));
JSON_RECORD_DEF(RemoteAdminReconcile, json::Unknown::Refuse, JSON_F(request_id));

// The tag sits beside the chosen record's own members, as in
// {"command":"RECONCILE","request_id":"r-1"}.
JSON_TAGGED_DEF(RemoteAdminCommand, v, json::Tagging::Internal, "command", "",
    JSON_VARIANT("HEALTH", "Health"),
    JSON_VARIANT("EXECUTE", "Execute"),
    JSON_VARIANT("RECONCILE", "Reconcile"))

JSON_RECORD_DEF(RemoteAdminEnvelope, json::Unknown::Refuse,
    JSON_F(protocol_version),
    JSON_F(session_id),
    JSON_F(issued_at),
    JSON_F(command));

// The order of this list matters to the page, which receives the response written in member order.
JSON_RECORD_DEF(RemoteAdminResponse, json::Unknown::Refuse,
    JSON_F(protocol_version),
    JSON_F(request_id),
    JSON_F(operation_id),
    JSON_F(status),
    JSON_F(reason_code),
    JSON_F(current_revision),
    JSON_F(result),
    JSON_F(state),
    JSON_F(audit_reference),
    JSON_F(evidence_reference));

JSON_RECORD_DEF(RemoteAdminSuccess, json::Unknown::Refuse, JSON_F(response));
JSON_RECORD_DEF(RemoteAdminRefusal, json::Unknown::Refuse, JSON_F(request_id), JSON_F(code), JSON_F(reason_code));

JSON_TAGGED_DEF(RemoteAdminWireResponse, v, json::Tagging::Internal, "wire_status", "",
    JSON_VARIANT("SUCCESS", "Success"),
    JSON_VARIANT("ERROR", "Error"))

std::string correlation_id(const RemoteAdminCommand& command) {
    // There is no catch-all overload, so a new alternative in RemoteAdminCommand does not compile
    // until its identifier is decided here. Health carries no id and uses a fixed word; Execute
    // takes the id from the nested operation request.
    struct Visitor {
        std::string operator()(const RemoteAdminHealth&) const { return "health"; }
        std::string operator()(const RemoteAdminExecute& e) const { return e.request.request_id; }
        std::string operator()(const RemoteAdminReconcile& r) const { return r.request_id; }
    };
    return std::visit(Visitor{}, command.v);
}

}  // namespace remote_admin
