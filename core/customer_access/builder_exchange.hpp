// The pack builder's two exchanges on the customer-access client: each wraps
// one builder operation in an envelope with a fresh random request id and
// accepts only the exact answer that operation must produce.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "customer_access/operation.hpp"
#include "customer_access/response.hpp"
#include "customer_access/tls_client.hpp"

namespace customer_access {

// "request:" and 64 lower-case hex digits from 32 bytes of the system's
// random source; none when that source fails.
std::expected<std::string, std::string> new_builder_request_id();

// The reason code an accepted answer to the operation must carry; empty for
// an operation the builder never sends.
std::string_view builder_reason_code(const CustomerAccessOperation& op);

// HEALTH and BUILDER_PUBLIC_PROJECTION only; the answer must be READY.
std::expected<CustomerAccessResponse, std::string> send_read_only(const CustomerAccessTlsClient& client,
                                                                  CustomerAccessOperation op);
// The twelve builder operations that change or prove something; the answer
// must be ACCEPTED and bound to the request.
std::expected<CustomerAccessResponse, std::string> send_accepted(const CustomerAccessTlsClient& client,
                                                                 CustomerAccessOperation op);

}  // namespace customer_access
