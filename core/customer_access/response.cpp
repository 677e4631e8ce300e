// Response records and the binding rule: an answer counts only when it
// carries the request's id (and, for a success, the protocol label).
#include <type_traits>
#include <utility>

#include "customer_access/response.hpp"

namespace customer_access {

JSON_ENUM_DEF(CustomerAccessResponseStatus, CUSTOMER_ACCESS_RESPONSE_STATUS)

JSON_RECORD_DEF(CustomerAccessResponse, json::Unknown::Refuse,
    JSON_F(protocol_version),
    JSON_F(request_id),
    JSON_F(status),
    JSON_F(reason_code),
    JSON_F(result),
    JSON_F(transport_is_authority),
    JSON_F(authority_added),
    JSON_F(replayed, json::defaulted));

JSON_RECORD_DEF(CustomerAccessSuccess, json::Unknown::Skip,
    JSON_F(response));

JSON_RECORD_DEF(CustomerAccessRefusal, json::Unknown::Skip,
    JSON_F(request_id),
    JSON_F(reason_code));

JSON_TAGGED_DEF(CustomerAccessWireResponse, v, json::Tagging::Internal, "result", "",
    JSON_VARIANT("SUCCESS", "Success"),
    JSON_VARIANT("ERROR", "Error"))

JSON_RECORD_DEF(BuilderAccessResponse, json::Unknown::Refuse,
    JSON_F(protocol_version),
    JSON_F(request_id),
    JSON_F(status),
    JSON_F(reason_code),
    JSON_F(result),
    JSON_F(transport_is_authority),
    JSON_F(authority_added));

JSON_RECORD_DEF(BuilderAccessSuccess, json::Unknown::Skip,
    JSON_F(response));

JSON_TAGGED_DEF(BuilderWireResponse, v, json::Tagging::Internal, "result", "",
    JSON_VARIANT("SUCCESS", "Success"),
    JSON_VARIANT("ERROR", "Error"))

CustomerAccessWireResponse from_builder_response(BuilderWireResponse answer) {
    if (auto* refusal = std::get_if<CustomerAccessRefusal>(&answer.v)) return {std::move(*refusal)};
    CustomerAccessResponse response = std::move(std::get<BuilderAccessSuccess>(answer.v).response);
    return {CustomerAccessSuccess{std::move(response)}};
}

std::expected<void, CustomerAccessClientError> bind_response(const CustomerAccessWireResponse& response,
                                                             const CustomerAccessEnvelope& envelope) {
    bool bound = std::visit(
        [&](const auto& answer) {
            if constexpr (std::is_same_v<std::decay_t<decltype(answer)>, CustomerAccessSuccess>)
                return answer.response.protocol_version == CUSTOMER_ACCESS_PROTOCOL_VERSION &&
                       answer.response.request_id == envelope.request_id;
            else
                return answer.request_id == envelope.request_id;
        },
        response.v);
    if (!bound) return std::unexpected(client_errors::RESPONSE_BINDING);
    return {};
}

std::string print_response(const CustomerAccessWireResponse& response) {
    auto text = json::to_pretty(response);
    // Held records always write: a failure here would be a fault of the engine.
    return text ? std::move(*text) : std::string();
}

}  // namespace customer_access
