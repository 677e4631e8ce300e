/*
 * Decides whether a completion is consistent in itself: fixed values and formats first, then the
 * links between work, receipt and closure, then the digests. The receipt and closure digests are
 * recomputed from the records, and the response digest, which covers the whole completion, comes
 * last. Nothing is read from outside the record.
 */
#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "customer_access/audit_completion.hpp"
#include "headless/domain/digests.hpp"
#include "headless/util/record_digest.hpp"
#include "headless/util/util.hpp"

namespace customer_access {

namespace {

// An absent id never matches, so a work record without a receipt or closure id fails.
template <class T>
bool equals(const std::optional<T>& a, const T& b) {
    return a.has_value() && *a == b;
}

}  // namespace

// 71 is the 7 characters of the prefix plus 64 digits. The length is tested first, so skipping 7
// characters stays inside the text.
bool is_sha256_digest(std::string_view s) {
    return s.size() == 71 && s.starts_with("sha256:") &&
           std::all_of(s.begin() + 7, s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The ranges are spelled out so that the result does not depend on the locale.
bool is_audit_request_id(std::string_view s) {
    return !s.empty() && s.size() <= 256 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == ':' || c == '_';
    });
}

// Blanking the field lets a stored completion be checked by the same computation that fills it.
std::expected<std::string, std::string> completion_response_digest(const AuditWorkCompletion& completion) {
    auto hex = headless::util::record_digest_hex(completion, {json::blank(completion.response_digest)});
    if (!hex) return std::unexpected(std::string("AUDIT_COMPLETION_INVALID"));
    return "sha256:" + *hex;
}

std::expected<void, std::string> AuditWorkCompletion::verify() const {
    const auto& c = *this;
    using namespace headless::domain;
    const std::string invalid = "AUDIT_COMPLETION_INVALID";
    const auto& w = c.work;
    const auto& r = c.receipt;
    const auto& cl = c.closure;
    // The work must name this receipt and closure, and both must name this work. The execution id
    // is rebuilt as ExecutionId because equals takes one type for both arguments.
    bool ok = c.schema_version == "vandr.remote-audit-completion.v1" && c.operation == "GENERAL_USER_EXECUTE_AUDIT" &&
              is_audit_request_id(c.outer_request_id) && is_sha256_digest(c.request_digest) &&
              is_sha256_digest(c.release_manifest_digest) && !c.customer_id.empty() && !c.installation_id.empty() &&
              !c.principal.empty() && !c.session_id.empty() && !c.plan_id.empty() &&
              w.state == WorkState::AwaitingHumanAcceptance &&
              equals(w.current_execution_id, ExecutionId(r.execution_id.value)) &&
              equals(w.receipt_id, r.receipt_id) && equals(w.closure_id, cl.closure_id) && r.work_id == w.work_id &&
              cl.work_id == w.work_id && cl.receipt_id == r.receipt_id &&
              r.execution_disposition == ExecutionState::Exited &&
              r.validation_disposition == ValidationDisposition::Passed &&
              cl.disposition == ClosureDisposition::AwaitingHumanAcceptance;
    if (!ok) return std::unexpected(invalid);
    // Matching ids do not show that the contents are unchanged; the recomputed digest does.
    auto expected_receipt = receipt_digest(r);
    if (!expected_receipt || *expected_receipt != r.receipt_digest) return std::unexpected(invalid);
    auto closure_digest = closure_self_digest(cl);
    if (!closure_digest || *closure_digest != cl.closure_digest) return std::unexpected(invalid);
    // Zero is the field's default, so a revision that was never set is refused.
    if (c.canonical_revision == 0) return std::unexpected(invalid);
    // The digest's own failure is its error, passed on as it is.
    auto response = completion_response_digest(c);
    if (!response) return std::unexpected(response.error());
    if (*response != c.response_digest) return std::unexpected(invalid);
    return {};
}

}  // namespace customer_access
