/*
 * Builds the responses of the control plane and checks text members of request payloads. Success
 * and failure both start from one base that sets the schema and request id, then add a status with
 * either a payload or an error. Domain errors are translated by kind into a code and message
 * through the same failure path.
 */
#include "headless/service/answers.hpp"

#include <algorithm>

#include <utility>

namespace headless::service {

using domain::ControlPlaneError;
using ipc::ControlPlaneResponse;

namespace {

ControlPlaneResponse base_response(std::string request_id) {
    ControlPlaneResponse r;
    r.schema_version = std::string(ipc::CONTROL_PLANE_RESPONSE_SCHEMA);
    r.request_id = std::move(request_id);
    return r;
}

}  // namespace

ControlPlaneResponse failure(std::string request_id, std::string_view code, std::string message,
                             bool retryable) {
    auto r = base_response(std::move(request_id));
    r.status = std::string(STATUS_ERROR);
    r.error = ipc::ProtocolError{std::string(code), std::move(message), retryable};
    return r;
}

ControlPlaneResponse success(std::string request_id, json::Value payload) {
    auto r = base_response(std::move(request_id));
    r.status = std::string(STATUS_OK);
    r.payload = std::move(payload);
    return r;
}

ControlPlaneResponse failure_from(std::string request_id, const ControlPlaneError& e) {
    using Kind = ControlPlaneError::Kind;
    switch (e.kind) {
        case Kind::Security:
            return failure(std::move(request_id), CODE_SECURITY_REJECTED, e.detail);
        case Kind::OperatorAuthorizationDenied:
            return failure(std::move(request_id), "VANDR_OPERATOR_AUTHORIZATION_DENIED", e.detail);
        // The one failure that also carries a payload: it tells the caller that the commit was
        // kept although the request is answered with an error. `work_id` is added only when the
        // error has one.
        case Kind::CanonicalCommitRetainedReportProjectionFailed: {
            auto r = failure(std::move(request_id), "CANONICAL_COMMIT_RETAINED", e.detail);
            json::Object p;
            p.insert_or_assign("canonical_commit_retained", true);
            if (e.work_id) p.insert_or_assign("work_id", *e.work_id);
            p.insert_or_assign("work_revision", e.revision);
            r.payload = std::move(p);
            return r;
        }
        case Kind::Runtime:
            // The only kind here that explicitly asks for a retryable error; the other cases leave
            // that argument out.
            return failure(std::move(request_id), CODE_REQUEST_FAILED, e.to_string(), true);
        default:
            return failure(std::move(request_id), CODE_REQUEST_FAILED, e.to_string());
    }
}

ControlPlaneResponse malformed(const ipc::ControlPlaneRequest& request, std::string message) {
    return failure(request.request_id, CODE_MALFORMED_REQUEST, std::move(message));
}

std::expected<std::string, std::string> required_text(const json::Value& payload, std::string_view command,
                                                      std::string_view key) {
    if (!payload.is_object()) return std::unexpected(std::string(command) + " needs a JSON object payload");
    const json::Value* v = payload.get(key);
    if (v == nullptr || !v->is_string())
        return std::unexpected(std::string(command) + " needs `" + std::string(key) + "` as text");
    // Returns a copy, so it outlives the payload. Empty text passes, and a caller that needs
    // content must test for it separately.
    return v->as_string();
}

bool blank(std::string_view s) {
    // True for empty text. Only the space and the ASCII range from tab to carriage return count,
    // so a no-break space in UTF-8 is not blank here, unlike in the registry's test.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace headless::service
