// Request-carrying operations go through the client's local request; health
// and the public projection build their own envelope and read any status.
#include "source_review_bridge/bridge.hpp"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "headless/ipc/protocol.hpp"
#include "headless/public_projection/selection.hpp"

namespace vandr_source_review_bridge {

// The selection is named in public terms here, so this record is not what the service receives:
// plan_request turns it into a LocalPlanRequest first.
JSON_RECORD_DEF(SourceReviewPlanRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(raw_intent),
    JSON_F(staging_receipt_refs),
    JSON_F(public_runtime_selection),
    JSON_F(user_pack_selection));

namespace {

// Shared by the whole process and atomic, so concurrent callers still draw different numbers.
std::atomic<std::uint64_t> builder_request_counter{1};

// Serializes the typed request before anything is sent, so a request that cannot be written never
// reaches the client. Both kinds of failure are flattened to text, and callers cannot tell them
// apart by type.
template <class T>
Result<json::Value> send_request(const Client& client, std::string_view command, const T& request) {
    auto payload = json::to_value(request);
    if (!payload) return std::unexpected(payload.error().to_string());
    auto answer = client.local_request(command, std::move(*payload));
    if (!answer) return std::unexpected(answer.error().to_string());
    return std::move(*answer);
}

// Builds the envelope by hand with an empty object as payload. A transport failure, a service
// error and a status other than OK without error details all end as error text.
Result<json::Value> send_without_payload(const Client& client, std::string_view command) {
    headless::ipc::ControlPlaneRequest request{std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA),
                                               next_request_id(), std::string(command), json::Object{}};
    auto response = client.send(std::move(request));
    if (!response) return std::unexpected(response.error().to_string());
    // Only the exact status "OK" yields the payload. Any other status falls through to the
    // service's "code: message", or to a fixed code when the response carries no error.
    if (response->status == "OK") return std::move(response->payload);
    if (response->error) return std::unexpected(response->error->code + ": " + response->error->message);
    return std::unexpected(std::string("VANDR_CONTROL_PLANE_REQUEST_FAILED"));
}

}  // namespace

// In process 4321 the first call gives "vandr-builder-4321-health-1" and the second ends in "-2",
// because fetch_add returns the value before the increment. The process id keeps two running
// programs from sharing an id.
std::string next_request_id() {
    return "vandr-builder-" + std::to_string(::getpid()) + "-health-" +
           std::to_string(builder_request_counter.fetch_add(1));
}

// The two names passed to the local context are fixed; only the idempotency key comes from the
// caller. The resulting invocation is returned as JSON.
Result<json::Value> open_session(const Client& client, std::string_view idempotency_key) {
    auto invocation = client.local_context("VANDR_GUI", "VALIDATE_CHANGE", idempotency_key);
    if (!invocation) return std::unexpected(invocation.error().to_string());
    auto value = json::to_value(*invocation);
    if (!value) return std::unexpected(value.error().to_string());
    return std::move(*value);
}

Result<json::Value> stage_inputs(const Client& client, const headless::input_staging::LocalInputStageRequest& request) {
    return send_request(client, "local.work.stage-inputs", request);
}

// Resolving the public selection is the one step that can fail. The remaining members are copied,
// so the caller's request stays usable afterwards.
Result<headless::service::invocation::LocalPlanRequest> plan_request(const SourceReviewPlanRequest& request) {
    auto selection = public_projection::resolve_public_runtime_selection_request(request.public_runtime_selection);
    if (!selection) return std::unexpected(selection.error());
    // Text generation only, whatever the page listed.
    return headless::service::invocation::LocalPlanRequest{
        request.invocation, request.raw_intent, {headless::domain::RequestedCapability::GenerateText},
        request.staging_receipt_refs, std::move(*selection), request.user_pack_selection};
}

// Resolves the page's request and hands it to the overload below. When the selection cannot be
// resolved, nothing is sent.
Result<json::Value> prepare(const Client& client, const SourceReviewPlanRequest& request) {
    auto plan = plan_request(request);
    if (!plan) return std::unexpected(plan.error());
    return prepare(client, *plan);
}

// Takes a plan whose runtime selection is already resolved, and is the single place that sends the
// prepare command.
Result<json::Value> prepare(const Client& client, const headless::service::invocation::LocalPlanRequest& plan) {
    return send_request(client, "local.work.prepare", plan);
}

Result<json::Value> submit(const Client& client, const headless::service::invocation::LocalWorkSubmitRequest& request) {
    return send_request(client, "local.work.submit", request);
}

Result<json::Value> approval_decide(const Client& client,
                                    const headless::service::invocation::LocalApprovalDecisionRequest& request) {
    return send_request(client, "local.work.approval.decide", request);
}

Result<json::Value> execute(const Client& client, const headless::service::invocation::LocalWorkExecuteRequest& request) {
    return send_request(client, "local.work.execute", request);
}

Result<json::Value> reuse_form(const Client& client,
                               const headless::service::invocation::LocalWorkReuseRequest& request) {
    return send_request(client, "local.work.reuse.form", request);
}

// Fetches the projection without a request body and decodes it into its record. A decoding failure
// is reported as one fixed code, so the decoder's own detail does not reach the caller, while
// transport and service errors pass through unchanged.
Result<public_projection::PublicProjection> public_projection(const Client& client) {
    auto payload = send_without_payload(client, "release.public_projection.get");
    if (!payload) return std::unexpected(payload.error());
    auto record = json::from_value<public_projection::PublicProjection>(std::move(*payload));
    if (!record) return std::unexpected(std::string("VANDR_PUBLIC_PROJECTION_DECODE_FAILED"));
    return std::move(*record);
}

// Returns the service's payload undecoded. Like the projection, it draws its request id from the
// shared counter, so numbers may skip between two health calls.
Result<json::Value> health(const Client& client) { return send_without_payload(client, "health.get"); }

}  // namespace vandr_source_review_bridge
