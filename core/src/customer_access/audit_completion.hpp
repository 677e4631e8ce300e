// Completion of a remote audit as the customer-access service reports it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/execution_records.hpp"

namespace customer_access {

struct AuditWorkCompletion {
    std::string schema_version;
    std::string operation;
    std::string outer_request_id;
    std::string request_digest;
    std::string customer_id;
    std::string installation_id;
    std::string release_manifest_digest;
    std::string principal;
    std::string session_id;
    std::string plan_id;
    headless::domain::WorkProjection work;
    headless::domain::ReceiptRecord receipt;
    headless::domain::ClosureRecord closure;
    std::uint64_t canonical_revision = {};
    std::string response_digest;

    // Success, or "AUDIT_COMPLETION_INVALID" at the first check that fails.
    std::expected<void, std::string> verify() const;
};
JSON_RECORD(AuditWorkCompletion);

}  // namespace customer_access

namespace customer_access {

// "sha256:" and 64 lower-case hexadecimal digits, nothing else.
bool is_sha256_digest(std::string_view text);
// 1 to 256 characters, each an ASCII letter or digit or one of "-.:_".
bool is_audit_request_id(std::string_view text);

// "sha256:" and the hex SHA-256 of the completion's compact text with
// `response_digest` set to the empty text; AUDIT_COMPLETION_INVALID when it
// cannot be written.
std::expected<std::string, std::string> completion_response_digest(const AuditWorkCompletion& completion);

// `AuditWorkCompletion::verify` as a free function.
inline std::expected<void, std::string> verify_audit_work_completion(const AuditWorkCompletion& completion) {
    return completion.verify();
}

}  // namespace customer_access
