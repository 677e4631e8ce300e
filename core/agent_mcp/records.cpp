/*
 * Binds each record struct to the JSON members it is read from, so that read_record and read_sent
 * can build it; all of them refuse a member that is not listed.
 */
#include "agent_mcp/records.hpp"

namespace agent_mcp::server {

JSON_RECORD_DEF(DeclaredInput, json::Unknown::Refuse, JSON_F(relative_path), JSON_F(sha256), JSON_F(maximum_bytes),
                JSON_F(format));

JSON_RECORD_DEF(Registration, json::Unknown::Refuse, JSON_F(schema_version), JSON_F(catalog_path),
                JSON_F(expected_release_catalog_digest), JSON_F(workspace_id), JSON_F(workspace_root), JSON_F(inputs),
                JSON_F(control_plane_socket), JSON_F(approved_vede_repositories));

JSON_RECORD_DEF(Setup, json::Unknown::Refuse, JSON_F(schema_version), JSON_F(output_directory),
                JSON_F(runtime_profile), JSON_F(registration));

// Only the two members marked json::defaulted may be left out. A new member without that mark
// would refuse callers that do not send it yet.
JSON_RECORD_DEF(CallArguments, json::Unknown::Refuse, JSON_F(schema_version), JSON_F(operation_ref),
                JSON_F(expected_release_catalog_digest), JSON_F(request), JSON_F(workspace_id, json::defaulted),
                JSON_F(original_product_reference, json::defaulted));

JSON_RECORD_DEF(Init, json::Unknown::Refuse, JSON_F(protocolVersion), JSON_F(capabilities), JSON_F(clientInfo));

JSON_RECORD_DEF(ToolCall, json::Unknown::Refuse, JSON_F(name), JSON_F(arguments));

// requestId is kept as a raw json::Value, so its kind is checked in Server::answer.
JSON_RECORD_DEF(Cancel, json::Unknown::Refuse, JSON_F(requestId), JSON_F(reason, json::defaulted));

}  // namespace agent_mcp::server
