// Both exchanges refuse an operation outside their set before any connection;
// transport failures print one diagnostic line and return the public code.
#include "customer_access/builder_exchange.hpp"


#include <cstdio>
#include <utility>
#include <variant>

#include "customer_access/remote_audit_client.hpp"
#include "headless/util/util.hpp"
#include "platform/random.hpp"

namespace customer_access {
namespace {

// Looked up by the index of the operation's variant, so the entries must stay in the order of its
// alternatives; one out of place would make valid answers fail the code comparison.
constexpr std::string_view REASON_CODES[] = {
    "CUSTOMER_ACCESS_READY",          "BUILDER_PUBLIC_PROJECTION_READY",   "BUILDER_SESSION_OPENED",
    "BUILDER_INPUTS_STAGED",          "BUILDER_PLAN_PREPARED",             "BUILDER_WORK_SUBMITTED",
    "BUILDER_APPROVAL_DECIDED",       "BUILDER_APPROVAL_CHALLENGE_ISSUED", "BUILDER_APPROVAL_VERIFIED",
    "BUILDER_WORK_EXECUTED",          "BUILDER_REUSE_FORMED",              "BUILDER_REGISTRATION_STARTED",
    "BUILDER_CREDENTIAL_ENROLLED",    "BUILDER_CREDENTIAL_REVOKED",
};
// Splits the table: indices 0 and 1 are read-only, 2 to 13 need an accepted answer.
constexpr std::size_t READ_ONLY_COUNT = 2;

bool is_read_only(const CustomerAccessOperation& op) { return op.v.index() < READ_ONLY_COUNT; }
// The upper bound also refuses an operation whose index lies past the table and so has no expected
// code.
bool is_accepted(const CustomerAccessOperation& op) {
    return op.v.index() >= READ_ONLY_COUNT && op.v.index() < std::size(REASON_CODES);
}

// Fields are printed by explicit length, so they need no terminating NUL.
void diagnose(const CustomerAccessClientError& e) {
    std::fprintf(stderr, "customer_access_diagnostic side=client stage=%.*s cause=%.*s public_code=%.*s\n",
                 static_cast<int>(e.stage.size()), e.stage.data(), static_cast<int>(e.class_.size()),
                 e.class_.data(), static_cast<int>(e.reason_code.size()), e.reason_code.data());
}

// Keeps the request id beside the answer, since send_accepted needs it to check that the two
// belong together.
struct Exchange {
    std::string request_id;
    CustomerAccessWireResponse answer;
};

// Only a failed id or a failed send is an error here. A refusal from the service counts as an
// answer and is left for the callers to judge.
std::expected<Exchange, std::string> exchange(const CustomerAccessTlsClient& client, CustomerAccessOperation op) {
    auto id = new_builder_request_id();
    if (!id) return std::unexpected(id.error());
    CustomerAccessEnvelope envelope{std::string(CUSTOMER_ACCESS_PROTOCOL_VERSION), *id,
                                    headless::util::epoch_seconds(), std::move(op)};
    auto answer = client.send_for_builder(envelope);
    if (!answer) {
        diagnose(answer.error());
        return std::unexpected(std::string(answer.error().reason_code));
    }
    return Exchange{std::move(*id), std::move(*answer)};
}

}  // namespace

std::expected<std::string, std::string> new_builder_request_id() {
    auto random = platform::random_hex(32);
    if (!random) return std::unexpected(std::string("CUSTOMER_ACCESS_REQUEST_ID_UNAVAILABLE"));
    return "request:" + *random;
}

// The bounds check turns an index past the table into an empty code instead of a read beyond its
// end.
std::string_view builder_reason_code(const CustomerAccessOperation& op) {
    return op.v.index() < std::size(REASON_CODES) ? REASON_CODES[op.v.index()] : std::string_view{};
}

std::expected<CustomerAccessResponse, std::string> send_read_only(const CustomerAccessTlsClient& client,
                                                                  CustomerAccessOperation op) {
    if (!is_read_only(op)) return std::unexpected(std::string("CUSTOMER_ACCESS_READ_ONLY_OPERATION_REQUIRED"));
    // Taken before the operation is moved into the exchange; the view points at a string literal,
    // so it stays valid afterwards.
    std::string_view code = builder_reason_code(op);
    auto done = exchange(client, std::move(op));
    if (!done) return std::unexpected(done.error());
    // A refusal's own reason code becomes the caller's error, and the std::get below relies on
    // this case having returned.
    if (const auto* refusal = std::get_if<CustomerAccessRefusal>(&done->answer.v))
        return std::unexpected(refusal->reason_code);
    auto& response = std::get<CustomerAccessSuccess>(done->answer.v).response;
    // Status and code must both match, and an answer that claims authority for itself or its
    // transport is rejected even when they do.
    if (response.status != CustomerAccessResponseStatus::Ready || response.reason_code != code ||
        response.transport_is_authority || response.authority_added)
        return std::unexpected(std::string("CUSTOMER_ACCESS_RESPONSE_INVALID"));
    return std::move(response);
}

std::expected<CustomerAccessResponse, std::string> send_accepted(const CustomerAccessTlsClient& client,
                                                                 CustomerAccessOperation op) {
    if (!is_accepted(op)) return std::unexpected(std::string("CUSTOMER_ACCESS_BUILDER_OPERATION_REQUIRED"));
    std::string_view code = builder_reason_code(op);
    auto done = exchange(client, std::move(op));
    if (!done) return std::unexpected(done.error());
    // The answer is passed on whole, a refusal included, with the request id and expected code it
    // is checked against.
    return require_accepted_response(std::move(done->answer), done->request_id, code);
}

}  // namespace customer_access
