// The remote route's own rules: the session the service opened is checked
// before a review may start, and only an explicit rejection is sent as a
// decision; a grant on the remote endpoint needs a passkey.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "customer_access/builder_requests.hpp"

namespace pack_builder {
namespace {

using customer_access::operation;

// Plain ASCII ranges, independent of the locale; taking the byte as unsigned makes every byte
// above 0x7f fall outside them.
bool key_character(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

// From 1 to 256 bytes, each a key character: "review:7" passes, "review 7" fails on the space.
bool valid_key(std::string_view key) {
    if (key.empty() || key.size() > 256) return false;
    for (unsigned char c : key)
        if (!key_character(c)) return false;
    return true;
}

}  // namespace

// Opens the session, checks the answer member by member, and returns an encoded invocation built
// from it. The invocation is only returned, not sent; a failed check gives the code of the first
// group that did not hold.
Outcome remote_open_session(const EndpointState& state, const std::string& idempotency_key) {
    auto result = state.remote_send(operation<2>());
    if (!result) return std::unexpected(result.error());
    // The clock is read after the exchange, so the time the service took to answer counts against
    // the session's expiry.
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would wrap to a huge unsigned number below and make a good session
    // look expired.
    if (since_epoch.count() < 0) return std::unexpected(std::string("SYSTEM_CLOCK_UNAVAILABLE"));
    const std::uint64_t now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

    // A result that is not an object leaves this null and returns on the next line, so the later
    // lookups on the result can rely on an object.
    const json::Value* session_value = result->is_object() ? result->get("session") : nullptr;
    if (!session_value) return std::unexpected(std::string("REMOTE_SESSION_MISSING"));
    auto session = json::from_value<headless::service::invocation::LocalOperationSession>(*session_value);
    if (!session) return std::unexpected(std::string("REMOTE_SESSION_INVALID"));

    const json::Value* authority = result->get("origin_is_authority");
    const json::Value* delegation = result->get("customer_delegation");
    // Every condition must hold, and an absent member counts as a failure: origin_is_authority has
    // to be present and false, not merely missing. The operation list must equal the one entry
    // exactly, so an additional operation or an empty list is refused. Expiry is strict: with now
    // at 1000, a session expiring at 1000 is refused and one at 1001 passes.
    const bool context_ok =
        session->schema_version == "vandr.local-operation-session.v1" && session->origin == "VANDR_BUILDER_REMOTE" &&
        session->allowed_operations == std::vector<std::string>{"VALIDATE_CHANGE"} && !session->delegate &&
        !session->revoked && session->expires_at > now && !session->principal.empty() &&
        !session->session_id.empty() &&
        session->authority_ceiling == "EXISTING_REGISTERED_LOW_RISK_CAPABILITY_SET_ONLY" && authority &&
        authority->is_bool() && !authority->as_bool() && delegation && delegation->is_string() &&
        delegation->as_string() == "NOT_GRANTED" && valid_key(idempotency_key);
    if (!context_ok) return std::unexpected(std::string("REMOTE_SESSION_CONTEXT_INVALID"));

    // Only the unsigned kind is taken, since as_uint is read from it further down; a string or a
    // fraction gives the code.
    const json::Value* revision = result->get("current_revision");
    if (!revision || revision->kind() != json::Value::Kind::UInt)
        return std::unexpected(std::string("REMOTE_SESSION_REVISION_INVALID"));
    const json::Value* authority_ref = result->get("authority_ref");
    if (!authority_ref || !authority_ref->is_string() || authority_ref->as_string().empty())
        return std::unexpected(std::string("REMOTE_SESSION_AUTHORITY_REF_INVALID"));

    headless::service::invocation::HeadlessInvocation invocation;
    invocation.schema_version = "vandr.headless-invocation.v1";
    // One key serves as request, correlation and idempotency identifier, so the three always
    // agree.
    invocation.request_id = idempotency_key;
    invocation.correlation_id = idempotency_key;
    invocation.principal = session->principal;
    invocation.origin = session->origin;
    invocation.session = session->session_id;
    invocation.operation_id = "VALIDATE_CHANGE";
    invocation.expected_revision = revision->as_uint();
    invocation.authority_ref = authority_ref->as_string();
    invocation.idempotency_key = idempotency_key;
    invocation.requested_at = now;
    auto written = json::to_value(invocation);
    if (!written) return std::unexpected(std::string("REMOTE_INVOCATION_ENCODE_FAILED"));
    return std::move(*written);
}

Outcome remote_approval_decide(const EndpointState& state,
                               const headless::service::invocation::LocalApprovalDecisionRequest& request) {
    // Tested before anything is sent, so a grant, a decision without an explicit action or one
    // from another origin never reaches the service; all three share one code.
    if (request.decision != headless::domain::ApprovalDecision::Reject || !request.explicit_action ||
        request.invocation.origin != "VANDR_BUILDER_REMOTE")
        return std::unexpected(std::string("REMOTE_GRANT_NOT_PROVISIONED"));
    // Filled by position, so the order must follow the members of the request type. Without an
    // action identifier one is derived from the key: "k1" gives "ui-action:k1", the same again for
    // the same key.
    customer_access::BuilderApprovalActionRequest action{
        request.invocation,
        request.work_id,
        request.approval_id,
        request.plan_digest,
        headless::domain::ApprovalDecision::Reject,
        true,
        request.ui_action_id ? *request.ui_action_id : "ui-action:" + request.invocation.idempotency_key};
    return state.remote_send(operation<6>(std::move(action)));
}

}  // namespace pack_builder
