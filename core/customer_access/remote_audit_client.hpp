// The remote audit's one road to the customer-access service: only the five
// general-user audit operations with their fixed contents leave the machine,
// and an answer counts only when it is bound to the request it answers.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "customer_access/client_config.hpp"
#include "customer_access/operation.hpp"
#include "customer_access/response.hpp"
#include "customer_access/tls_client.hpp"

namespace customer_access {

// "sha256:" and the SHA-256 of the compact array [protocol_version,
// request_id, operation]; `issued_at` is left out, so a resent envelope
// keeps its digest.
std::expected<std::string, CustomerAccessClientError> envelope_request_digest(const CustomerAccessEnvelope& envelope);

// The request digest of a GENERAL_USER_EXECUTE_AUDIT envelope; any other
// operation has none (REMOTE_AUDIT_OPERATION_REQUIRED).
std::expected<std::string, std::string> remote_audit_action_digest(const CustomerAccessEnvelope& envelope);

// An ACCEPTED response to `request_id` carrying `reason_code` and claiming no
// authority; a refusal for this request is its reason code, anything else
// CUSTOMER_ACCESS_RESPONSE_INVALID.
std::expected<CustomerAccessResponse, std::string> require_accepted_response(CustomerAccessWireResponse answer,
                                                                             std::string_view request_id,
                                                                             std::string_view reason_code);

// REMOTE_AUDIT_OPERATION_REQUIRED unless the operation is one of the five
// with exactly the contents the remote audit may send.
std::expected<void, std::string> check_remote_audit_operation(const CustomerAccessOperation& op);

class RemoteAuditClient {
public:
    // The configuration's reason code when it does not validate.
    static std::expected<RemoteAuditClient, std::string> create(CustomerAccessClientConfig config);

    // One connection per call; nothing is retried.
    std::expected<CustomerAccessResponse, std::string> send(const CustomerAccessEnvelope& envelope) const;

private:
    explicit RemoteAuditClient(CustomerAccessTlsClient client) : client_(std::move(client)) {}
    CustomerAccessTlsClient client_;
};

}  // namespace customer_access
