// Response records and the binding rule: an answer counts only when it
// carries the request's id (and, for a success, the protocol label).
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "customer_access/response.hpp"

namespace customer_access {

// Maps the answer records to and from JSON, and ties an answer to the request it was sent for. A
// customer-access answer is read straight into the shared wire form. A builder's answer is read by
// its own stricter records and then passed through from_builder_response, so later code handles
// one type. bind_response compares that form with the envelope, and print_response writes it out
// as text.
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

// Extra members beside `response` are passed over here, while the inner record refuses unknown
// members of its own.
JSON_RECORD_DEF(CustomerAccessSuccess, json::Unknown::Skip,
    JSON_F(response));

// Both wire forms use this record, so a refusal reads the same from either service.
JSON_RECORD_DEF(CustomerAccessRefusal, json::Unknown::Skip,
    JSON_F(request_id),
    JSON_F(reason_code));

// The tag stands beside the variant's own members, so this `result` is not the `result` inside
// `response`.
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

// The labels follow the order of the alternatives in `v`, success first.
JSON_TAGGED_DEF(BuilderWireResponse, v, json::Tagging::Internal, "result", "",
    JSON_VARIANT("SUCCESS", "Success"),
    JSON_VARIANT("ERROR", "Error"))

CustomerAccessWireResponse from_builder_response(BuilderWireResponse answer) {
    // The refusal type is common to both variants, so it moves across unchanged.
    if (auto* refusal = std::get_if<CustomerAccessRefusal>(&answer.v)) return {std::move(*refusal)};
    // Moving into the base type loses nothing, because the builder's record adds no fields to it;
    // `replayed` keeps its default of false.
    CustomerAccessResponse response = std::move(std::get<BuilderAccessSuccess>(answer.v).response);
    return {CustomerAccessSuccess{std::move(response)}};
}

std::expected<void, CustomerAccessClientError> bind_response(const CustomerAccessWireResponse& response,
                                                             const CustomerAccessEnvelope& envelope) {
    // Why the answer is not this request's, or empty when it is.
    std::string why = std::visit(
        [&](const auto& answer) -> std::string {
            const std::string& id = [&]() -> const std::string& {
                if constexpr (std::is_same_v<std::decay_t<decltype(answer)>, CustomerAccessSuccess>)
                    return answer.response.request_id;
                else
                    return answer.request_id;
            }();
            // This must be decided at compile time, since a refusal has no `response` member. The
            // label is tested before the id, so an answer wrong in both reports its
            // protocol_version.
            if constexpr (std::is_same_v<std::decay_t<decltype(answer)>, CustomerAccessSuccess>)
                if (answer.response.protocol_version != CUSTOMER_ACCESS_PROTOCOL_VERSION)
                    return "its protocol_version \"" + answer.response.protocol_version + "\" is not \"" +
                           std::string(CUSTOMER_ACCESS_PROTOCOL_VERSION) + "\"";
            if (id != envelope.request_id)
                return "its request_id \"" + id + "\" is not the request's \"" + envelope.request_id + "\"";
            return {};
        },
        response.v);
    if (!why.empty())
        return std::unexpected(client_errors::RESPONSE_BINDING.because(
            "the answer does not answer this request: " + why + "; the service at the endpoint speaks another "
            "protocol, or answered another client's request"));
    return {};
}

std::string print_response(const CustomerAccessWireResponse& response) {
    auto text = json::to_pretty(response);
    // Held records always write: a failure here would be a fault of the engine.
    return text ? std::move(*text) : std::string();
}

}  // namespace customer_access
