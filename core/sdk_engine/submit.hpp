// `submit-for-review`: one finished candidate, checked in full, sent once to
// the customer-access service over mutual TLS, and its admission receipt
// accepted only when it echoes what was sent. Nothing is written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "customer_access/operation.hpp"
#include "customer_access/response.hpp"
#include "customer_access/tls_client.hpp"
#include "json/record.hpp"
#include "sdk_engine/candidate_check.hpp"
#include "sdk_engine/release.hpp"

namespace sdk_submit {

inline constexpr std::string_view SUBMIT_CONFIG_SCHEMA = "vandr.sdk-engine.submit-config.v1";
inline constexpr std::uint64_t MAX_SUBMIT_CONFIG_BYTES = 16'384;

struct SubmitConfig {
    std::string schema;
    std::filesystem::path client_config_path;
    std::filesystem::path release_manifest_path;
    std::filesystem::path platform_signature_path;
    std::string expected_core_release_manifest_digest;
    std::string idempotency_key;
};
JSON_RECORD(SubmitConfig);

std::string sha256_hex(std::string_view bytes);

// A failure is one reason code (the service's own, when it refused).
std::expected<sdk_candidate::AdmissionReceipt, std::string> submit_for_review(
    std::string_view config_path, std::string_view candidate_directory,
    const sdk_client_release::ReleaseTrust& trust = sdk_client_release::build_release_trust());

}  // namespace sdk_submit

namespace customer_access {

// 8 to 256 of [A-Za-z0-9._:-], beginning "request:".
bool sdk_request_id_valid(std::string_view key);
// The submission wrapped as "SDK_CANDIDATE_SUBMIT", its key as request id.
std::expected<CustomerAccessEnvelope, std::string_view> sdk_candidate_envelope(
    sdk_candidate::SdkCandidateSubmissionV1 submission, std::uint64_t issued_at);
// The response's result when it accepts the request with `expected_reason`;
// else the service's own code for this request, or CUSTOMER_ACCESS_RESPONSE_INVALID.
std::expected<json::Value, std::string> accepted_response_result(const CustomerAccessWireResponse& response,
                                                                 std::string_view request_id,
                                                                 std::string_view expected_reason);
std::expected<sdk_candidate::AdmissionReceipt, std::string> send_verified_sdk_candidate(
    const CustomerAccessTlsClient& client, const sdk_candidate::SdkCandidateSubmissionV1& submission,
    const sdk_client_release::VerifiedRelease& release);

}  // namespace customer_access
