// The checks around a candidate submitted for review: the whole payload
// against itself and its manifest before it leaves, and the service's
// admission receipt against what was sent. Pure checks over records in memory.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "sdk_candidate/submission.hpp"
#include "sdk_engine/release.hpp"

namespace sdk_candidate {

inline constexpr std::string_view CANDIDATE_INVALID = "SDK_CANDIDATE_INVALID";
inline constexpr std::string_view RECEIPT_INVALID = "SDK_CANDIDATE_RECEIPT_INVALID";
inline constexpr std::string_view SUBMISSION_SCHEMA = "vandr.sdk-candidate-submission.v1";
inline constexpr std::string_view ZIZ_CONTRACT_VERSION = "ziz.ipc.v1";
// Ascending byte order; the order files travel in.
inline constexpr std::array<std::string_view, 4> CANDIDATE_FILES = {"README.md", "adapter.rs", "libadapter.rlib",
                                                                    "manifest.json"};
inline constexpr std::uint64_t MAX_CANDIDATE_BYTES = 786'432;
inline constexpr std::uint64_t MAX_SUBMISSION_BYTES = 1'000'000;

struct AdmissionReceipt {
    std::string schema;
    std::string status;
    std::string request_id;
    std::string candidate_sha256;
    std::string manifest_sha256;
    std::string request_sha256;
    std::string core_release_manifest_digest;
    std::string sdk_ziz_contract_version;
    std::string sdk_engine_release_manifest_digest;
    std::string sdk_engine_source_commit;
    std::string sdk_engine_platform_id;
    std::string sdk_engine_candidate_id;
    std::string sdk_engine_build_sha256;
    std::string quarantine_reference;
    std::string receipt_sha256;
    bool pack_registered = false;
    bool work_created = false;
    bool runtime_selected = false;
    bool execution_authorized = false;
    bool authority_added = false;
};
JSON_RECORD(AdmissionReceipt);

// What a passing payload check yields.
struct CheckedPayload {
    std::string candidate_bytes;  // manifest, then each file, length-prefixed
    std::string candidate_sha256;
    std::string manifest_sha256;
    std::string request_sha256;  // of the submission's compact text
};

std::expected<CheckedPayload, std::string_view> check_submission_payload(const SdkCandidateSubmissionV1& submission);
// The candidate digest of a submission that passes every check.
std::expected<std::string, std::string_view> validate_submission_payload(const SdkCandidateSubmissionV1& submission);
std::expected<std::string, std::string_view> decode_canonical_base64(std::string_view text);
// False when the bytes hold, in any letter case, a PEM armour opening or a
// word that names a secret.
bool passes_content_screen(std::string_view bytes);

}  // namespace sdk_candidate

namespace customer_access {

// Acceptance only when every one of the receipt's twenty members says what
// the engine expects of this submission and this release.
std::expected<void, std::string_view> verify_sdk_candidate_receipt_for_release(
    const sdk_candidate::SdkCandidateSubmissionV1& sent, const sdk_candidate::AdmissionReceipt& receipt,
    const sdk_client_release::VerifiedRelease& release);

}  // namespace customer_access
