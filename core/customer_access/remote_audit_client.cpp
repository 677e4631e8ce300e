// Checks made before a remote audit request leaves and after its answer
// arrives. The contents checked are the only ones the desktop's remote audit
// ever builds; anything else is refused without opening a connection.
#include "customer_access/remote_audit_client.hpp"

#include <cstdio>
#include <utility>
#include <variant>

#include "customer_access/audit_completion.hpp"
#include "headless/util/util.hpp"

namespace customer_access {
namespace {

namespace inv = headless::service::invocation;

// Guards a TLS client so that five audit operations can pass: open a session, prepare, execute,
// query and resolve. RemoteAuditClient::send first runs check_remote_audit_operation, then sends,
// then judges the answer: a resolve goes to check_resolution, the others to
// require_accepted_response, and an execution also to check_execution. Errors leave as plain
// reason codes. envelope_request_digest links the steps, since the digest of an execution is what
// its completion must carry and what a later resolve asks about.
constexpr std::string_view ORIGIN = "VANDR_GUI_REMOTE";
constexpr std::string_view OPERATION_ID = "CREATE_AUDIT_ARTIFACT";
// Says that the request itself was refused, before anything was sent. The three codes below
// concern answers: the response as a whole, the completion inside it, and the state of a resolved
// outcome.
const std::string OPERATION_REQUIRED = "REMOTE_AUDIT_OPERATION_REQUIRED";
const std::string RESPONSE_INVALID = "CUSTOMER_ACCESS_RESPONSE_INVALID";
const std::string COMPLETION_INVALID = "AUDIT_COMPLETION_INVALID";
const std::string OUTCOME_INVALID = "AUDIT_OUTCOME_INVALID";

bool audit_invocation(const inv::HeadlessInvocation& i) { return i.origin == ORIGIN && i.operation_id == OPERATION_ID; }

// The reason code an accepted answer to each operation carries; resolving
// answers READY with its own code.
std::string_view expected_reason(const CustomerAccessOperation& op) {
    // The alternatives are told apart by type, which works because each of these types stands once
    // in the variant. The last return takes whatever is left, so callers must have passed
    // check_remote_audit_operation first.
    if (std::holds_alternative<OpenGeneralUserSession>(op.v)) return "GENERAL_USER_SESSION_OPENED";
    if (std::holds_alternative<inv::LocalPlanRequest>(op.v)) return "GENERAL_USER_AUDIT_PLAN_PREPARED";
    if (std::holds_alternative<inv::HeadlessInvocation>(op.v)) return "GENERAL_USER_AUDIT_WORK_EXECUTED";
    if (std::holds_alternative<inv::LocalWorkQuery>(op.v)) return "GENERAL_USER_AUDIT_WORK_QUERIED";
    return "AUDIT_OUTCOME_RESOLVED";
}

std::expected<AuditWorkCompletion, std::string> read_completion(const json::Value& value) {
    auto completion = json::from_value<AuditWorkCompletion>(value);
    // A value of the wrong shape gets the general code, while a completion that parses but fails
    // verification keeps the verifier's own code.
    if (!completion) return std::unexpected(COMPLETION_INVALID);
    if (auto ok = verify_audit_work_completion(*completion); !ok) return std::unexpected(ok.error());
    return std::move(*completion);
}

// The whole result of an execution is its completion, and it must name this
// very request, its digest, principal, session and plan.
std::expected<void, std::string> check_execution(const CustomerAccessResponse& response,
                                                 const CustomerAccessEnvelope& envelope,
                                                 const inv::HeadlessInvocation& invocation) {
    auto completion = read_completion(response.result);
    if (!completion) return std::unexpected(completion.error());
    // Compared before the digest is computed, so an answer for another request is refused without
    // hashing.
    if (completion->outer_request_id != envelope.request_id) return std::unexpected(COMPLETION_INVALID);
    // Computed afresh from the envelope that was sent, so the answer is measured against the
    // request and not against its own claims.
    auto digest = envelope_request_digest(envelope);
    if (!digest) return std::unexpected(std::string(digest.error().reason_code));
    // plan_ref is optional and is tested before it is dereferenced; an execution without one
    // cannot match any completion.
    if (*digest != completion->request_digest || completion->principal != invocation.principal ||
        completion->session_id != invocation.session || !invocation.plan_ref ||
        *invocation.plan_ref != completion->plan_id)
        return std::unexpected(COMPLETION_INVALID);
    return {};
}

std::expected<CustomerAccessResponse, std::string> check_resolution(CustomerAccessWireResponse answer,
                                                                    const CustomerAccessEnvelope& envelope,
                                                                    const GeneralUserResolveAudit& resolve) {
    if (const auto* refusal = std::get_if<CustomerAccessRefusal>(&answer.v)) {
        // A refusal is believed only if it names this request. Its reason code is then passed on
        // unchanged.
        if (refusal->request_id != envelope.request_id) return std::unexpected(RESPONSE_INVALID);
        return std::unexpected(refusal->reason_code);
    }
    auto& response = std::get<CustomerAccessSuccess>(answer.v).response;
    // Resolving demands Ready where the other operations demand Accepted, which is why it does not
    // use require_accepted_response. Both authority flags must be false.
    if (response.protocol_version != CUSTOMER_ACCESS_PROTOCOL_VERSION || response.request_id != envelope.request_id ||
        response.status != CustomerAccessResponseStatus::Ready || response.reason_code != "AUDIT_OUTCOME_RESOLVED" ||
        response.transport_is_authority || response.authority_added)
        return std::unexpected(RESPONSE_INVALID);
    // state, and name below it, point into response.result, so response may be moved from only
    // once they are no longer needed.
    const json::Value* state = response.result.get("state");
    if (!state || !state->is_string()) return std::unexpected(OUTCOME_INVALID);
    const std::string& name = state->as_string();
    if (name == "UNKNOWN" || name == "RESERVED_INCOMPLETE") {
        // These two states must stand alone: a result holding just "state" passes, while one that
        // adds a "completion" has size 2 and is refused.
        if (response.result.as_object().size() != 1) return std::unexpected(OUTCOME_INVALID);
        return std::move(response);
    }
    if (name != "COMPLETED") return std::unexpected(OUTCOME_INVALID);
    const json::Value* body = response.result.get("completion");
    if (!body) return std::unexpected(COMPLETION_INVALID);
    auto completion = read_completion(*body);
    if (!completion) return std::unexpected(completion.error());
    // Compared with the execution being asked about, not with this envelope, which has a request
    // id of its own.
    if (completion->outer_request_id != resolve.original_request_id ||
        completion->request_digest != resolve.action_digest)
        return std::unexpected(COMPLETION_INVALID);
    return std::move(response);
}

}  // namespace

std::expected<std::string, CustomerAccessClientError> envelope_request_digest(const CustomerAccessEnvelope& envelope) {
    // issued_at is left out of the digest, so the same request stamped with a new time keeps its
    // digest.
    auto operation = json::to_compact(envelope.operation);
    if (!operation) return std::unexpected(client_errors::REQUEST_NOT_READ);
    std::string text = "[";
    // Going through json::Value quotes and escapes the text, so a quote or comma inside an id
    // cannot blur where one element ends. For id "r1" the hashed text begins
    // ["VANDR_CUSTOMER_ACCESS_V1","r1", and the compact operation follows. Any change to this
    // layout changes every digest.
    text += json::Value(envelope.protocol_version).to_compact();
    text += ',';
    text += json::Value(envelope.request_id).to_compact();
    text += ',';
    text += *operation;
    text += ']';
    return headless::util::sha256_prefixed(text);
}

std::expected<std::string, std::string> remote_audit_action_digest(const CustomerAccessEnvelope& envelope) {
    // An action digest exists for executions alone; it is the value a later
    // GeneralUserResolveAudit carries as action_digest.
    if (!std::holds_alternative<inv::HeadlessInvocation>(envelope.operation.v))
        return std::unexpected(OPERATION_REQUIRED);
    auto digest = envelope_request_digest(envelope);
    if (!digest) return std::unexpected(std::string(digest.error().reason_code));
    return std::move(*digest);
}

std::expected<CustomerAccessResponse, std::string> require_accepted_response(CustomerAccessWireResponse answer,
                                                                             std::string_view request_id,
                                                                             std::string_view reason_code) {
    if (const auto* refusal = std::get_if<CustomerAccessRefusal>(&answer.v)) {
        if (refusal->request_id != request_id) return std::unexpected(RESPONSE_INVALID);
        return std::unexpected(refusal->reason_code);
    }
    auto& response = std::get<CustomerAccessSuccess>(answer.v).response;
    // Any single mismatch gives the same code, so the caller learns that the response is invalid
    // but not which member was wrong.
    if (response.protocol_version != CUSTOMER_ACCESS_PROTOCOL_VERSION || response.request_id != request_id ||
        response.status != CustomerAccessResponseStatus::Accepted || response.reason_code != reason_code ||
        response.transport_is_authority || response.authority_added)
        return std::unexpected(RESPONSE_INVALID);
    // response is a reference into the by-value parameter, so without std::move the return would
    // copy it.
    return std::move(response);
}

std::expected<void, std::string> check_remote_audit_operation(const CustomerAccessOperation& op) {
    // Stays false for an operation that matches no branch below, which refuses every type not
    // listed.
    bool ok = false;
    if (const auto* open = std::get_if<OpenGeneralUserSession>(&op.v)) {
        const auto& r = open->request;
        // The size is tested before element 0 is read. The lifetime may be 1 to 300 seconds, both
        // included.
        ok = r.origin == ORIGIN && r.allowed_operations.size() == 1 && r.allowed_operations[0] == OPERATION_ID &&
             r.delegation_mode == "NONE" && r.lifetime_seconds >= 1 && r.lifetime_seconds <= 300;
    } else if (const auto* plan = std::get_if<inv::LocalPlanRequest>(&op.v)) {
        // Requires InspectRuntime as the one capability, and that the receipts and both optional
        // selections are absent.
        ok = audit_invocation(plan->invocation) && plan->requested_capabilities.size() == 1 &&
             plan->requested_capabilities[0] == headless::domain::RequestedCapability::InspectRuntime &&
             plan->staging_receipt_refs.empty() && !plan->runtime_selection && !plan->user_pack_selection;
    } else if (const auto* invocation = std::get_if<inv::HeadlessInvocation>(&op.v)) {
        ok = audit_invocation(*invocation);
    } else if (const auto* query = std::get_if<inv::LocalWorkQuery>(&op.v)) {
        ok = audit_invocation(query->invocation);
    } else if (const auto* resolve = std::get_if<GeneralUserResolveAudit>(&op.v)) {
        // A resolve carries no invocation, so there is no origin to check; the form of its two
        // identifiers is tested instead.
        ok = is_audit_request_id(resolve->original_request_id) && is_sha256_digest(resolve->action_digest);
    }
    if (!ok) return std::unexpected(OPERATION_REQUIRED);
    return {};
}

std::expected<RemoteAuditClient, std::string> RemoteAuditClient::create(CustomerAccessClientConfig config) {
    auto client = CustomerAccessTlsClient::create(std::move(config));
    // Callers get the reason code alone; stage, class and cause are dropped here.
    if (!client) return std::unexpected(std::string(client.error().reason_code));
    return RemoteAuditClient(std::move(*client));
}

std::expected<CustomerAccessResponse, std::string> RemoteAuditClient::send(
    const CustomerAccessEnvelope& envelope) const {
    // Must stay ahead of client_.send, since this is what keeps other operations off the
    // connection.
    if (auto ok = check_remote_audit_operation(envelope.operation); !ok) return std::unexpected(ok.error());
    auto answer = client_.send(envelope);
    if (!answer) {
        const auto& e = answer.error();
        // The views need not end in a null character, so each is printed with its length. The
        // cause= field shows class_, not the error's cause text.
        std::fprintf(stderr, "remote_audit_diagnostic stage=%.*s cause=%.*s public_code=%.*s\n",
                     static_cast<int>(e.stage.size()), e.stage.data(), static_cast<int>(e.class_.size()),
                     e.class_.data(), static_cast<int>(e.reason_code.size()), e.reason_code.data());
        // An answer not bound to this request is the binding refusal of this client.
        if (e == client_errors::RESPONSE_BINDING) return std::unexpected(RESPONSE_INVALID);
        return std::unexpected(std::string(e.reason_code));
    }
    if (const auto* resolve = std::get_if<GeneralUserResolveAudit>(&envelope.operation.v))
        return check_resolution(std::move(*answer), envelope, *resolve);
    auto response =
        require_accepted_response(std::move(*answer), envelope.request_id, expected_reason(envelope.operation));
    if (!response) return std::unexpected(response.error());
    // Runs after the general checks, so the result is read as a completion only once the response
    // is known to be accepted for this request.
    if (const auto* invocation = std::get_if<inv::HeadlessInvocation>(&envelope.operation.v))
        if (auto ok = check_execution(*response, envelope, *invocation); !ok) return std::unexpected(ok.error());
    return response;
}

}  // namespace customer_access
