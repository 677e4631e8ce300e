// The service's answer: its full response or a bare refusal, both bound to
// the request by its id before anyone sees them.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "customer_access/client_error.hpp"
#include "customer_access/operation.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace customer_access {

#define CUSTOMER_ACCESS_RESPONSE_STATUS(X) X(Ready, "READY") X(Accepted, "ACCEPTED")
JSON_ENUM(CustomerAccessResponseStatus, CUSTOMER_ACCESS_RESPONSE_STATUS)

struct CustomerAccessResponse {
    std::string protocol_version;
    std::string request_id;
    CustomerAccessResponseStatus status{};
    std::string reason_code;
    json::Value result;  // any JSON value; null counts as present
    bool transport_is_authority = false;
    bool authority_added = false;
    bool replayed = false;
};
JSON_RECORD(CustomerAccessResponse);

struct CustomerAccessSuccess {
    CustomerAccessResponse response;
};
JSON_RECORD(CustomerAccessSuccess);

struct CustomerAccessRefusal {
    std::string request_id;
    std::string reason_code;
};
JSON_RECORD(CustomerAccessRefusal);

// Told apart by the member `result`: "SUCCESS" or "ERROR".
struct CustomerAccessWireResponse {
    std::variant<CustomerAccessSuccess, CustomerAccessRefusal> v;
};
JSON_TAGGED(CustomerAccessWireResponse);

// The answer as the pack builder reads it: exactly the seven members a
// builder's answer carries. Any other member, `replayed` included, makes the
// frame unreadable: the builder never takes a replayed answer for a fresh one.
struct BuilderAccessResponse : CustomerAccessResponse {};
JSON_RECORD(BuilderAccessResponse);

struct BuilderAccessSuccess {
    BuilderAccessResponse response;
};
JSON_RECORD(BuilderAccessSuccess);

struct BuilderWireResponse {
    std::variant<BuilderAccessSuccess, CustomerAccessRefusal> v;
};
JSON_TAGGED(BuilderWireResponse);

// The builder's answer as the one response form (never replayed).
CustomerAccessWireResponse from_builder_response(BuilderWireResponse answer);

// The response unchanged when it answers the envelope, else RESPONSE_BINDING.
std::expected<void, CustomerAccessClientError> bind_response(const CustomerAccessWireResponse& response,
                                                             const CustomerAccessEnvelope& envelope);

// Pretty JSON, two-space indentation, `result` first; no line break at the end.
std::string print_response(const CustomerAccessWireResponse& response);

}  // namespace customer_access
