#include "sdk_engine/submit.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include "headless/util/util.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "sdk_engine/cli.hpp"
#include "sdk_engine/records.hpp"

namespace sdk_submit {

JSON_RECORD_DEF(SubmitConfig, json::Unknown::Refuse, JSON_F(schema), JSON_F(client_config_path),
                JSON_F(release_manifest_path), JSON_F(platform_signature_path),
                JSON_F(expected_core_release_manifest_digest), JSON_F(idempotency_key));

namespace {

namespace fs = std::filesystem;
using Fail = std::unexpected<std::string>;
Fail fail(std::string_view code) { return Fail(std::string(code)); }

bool config_valid(const SubmitConfig& c) {
    const auto& d = c.expected_core_release_manifest_digest;
    return c.schema == SUBMIT_CONFIG_SCHEMA && d.size() == 71 && d.starts_with("sha256:") &&
           offline_rust::native_tools::lower_hex(std::string_view(d).substr(7), 64) &&
           customer_access::sdk_request_id_valid(c.idempotency_key);
}

// A run's private stage or quarantine, by the names the engine gives them.
bool engine_private_name(const std::string& name) {
    for (std::string_view prefix : {".vandr-sdk-stage-", ".vandr-sdk-quarantine-"})
        if (name.size() > prefix.size() && name.starts_with(prefix)) return true;
    return false;
}

bool candidate_directory_valid(std::string_view text) {
    const fs::path dir{std::string(text)};
    if (!dir.is_absolute() || text.find('\0') != std::string_view::npos) return false;
    for (const auto& part : dir)
        if (part == "..") return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.insert(it->path().filename());
    if (ec || names.size() != sdk_candidate::CANDIDATE_FILES.size()) return false;
    for (auto name : sdk_candidate::CANDIDATE_FILES)
        if (!names.contains(std::string(name))) return false;
    const fs::path canonical = fs::canonical(dir, ec);
    if (ec) return false;
    for (const auto& part : canonical)
        if (engine_private_name(part.string())) return false;
    return true;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return headless::util::sha256_hex(bytes); }

std::expected<sdk_candidate::AdmissionReceipt, std::string> submit_for_review(
    std::string_view config_path, std::string_view candidate_directory, const sdk_client_release::ReleaseTrust& trust) {
    namespace sc = sdk_candidate;
    auto config_bytes = sdk_client_release::read_bounded_regular_file(config_path, MAX_SUBMIT_CONFIG_BYTES,
                                                                      "SDK_INPUT_INVALID");
    if (!config_bytes) return fail(config_bytes.error());
    auto config = json::from_text<SubmitConfig>(*config_bytes);
    if (!config || !config_valid(*config)) return fail("SDK_CONFIG_INVALID");

    auto release = sdk_client_release::verify_installed_release(
        config->release_manifest_path.native(), config->platform_signature_path.native(), sdk_engine::engine_platform_id(),
        trust);
    if (!release) return fail(release.error());

    if (!candidate_directory_valid(candidate_directory)) return fail(sc::CANDIDATE_INVALID);
    sc::SdkCandidateSubmissionV1 submission;
    std::string manifest_bytes;
    const fs::path dir{std::string(candidate_directory)};
    for (auto name : sc::CANDIDATE_FILES) {
        auto bytes = sdk_client_release::read_bounded_regular_file((dir / name).string(), sc::MAX_CANDIDATE_BYTES,
                                                                   sc::CANDIDATE_INVALID);
        if (!bytes) return fail(bytes.error());
        submission.candidate_files.push_back(
            {std::string(name), bytes->size(), sha256_hex(*bytes), sdk_client_release::encode_base64(*bytes)});
        if (name == "manifest.json") manifest_bytes = std::move(*bytes);
    }
    auto manifest = json::from_text<sdk_engine::PackageManifest>(manifest_bytes);
    if (!manifest) return fail(sc::CANDIDATE_INVALID);

    submission.schema = std::string(sc::SUBMISSION_SCHEMA);
    submission.idempotency_key = config->idempotency_key;
    submission.expected_core_release_manifest_digest = config->expected_core_release_manifest_digest;
    submission.sdk_ziz_contract_version = std::string(sc::ZIZ_CONTRACT_VERSION);
    submission.candidate_manifest_base64 = sdk_client_release::encode_base64(manifest_bytes);
    submission.candidate_manifest_sha256 = sha256_hex(manifest_bytes);
    submission.sdk_engine_source_commit = release->source_commit;
    submission.sdk_engine_candidate_id = release->candidate_id;
    submission.sdk_engine_build_sha256 = release->executable_sha256;
    submission.sdk_engine_release_manifest_digest = release->release_manifest_digest;
    submission.stage_digests = std::move(manifest->stage_digests);
    submission.authority_requested = false;
    if (!sc::validate_submission_payload(submission)) return fail(sc::CANDIDATE_INVALID);

    // The client configuration need not be absolute; any failure is one code.
    auto client_config = customer_access::load_client_config(fs::path(config->client_config_path));
    if (!client_config) return fail("CONFIG_NOT_READY");
    auto client = customer_access::CustomerAccessTlsClient::create(std::move(*client_config));
    if (!client) return fail(client.error().reason_code);
    return customer_access::send_verified_sdk_candidate(*client, submission, *release);
}

}  // namespace sdk_submit

namespace customer_access {

bool sdk_request_id_valid(std::string_view key) {
    if (key.size() < 8 || key.size() > 256 || !key.starts_with("request:")) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == ':' || c == '-'))
            return false;
    return true;
}

std::expected<CustomerAccessEnvelope, std::string_view> sdk_candidate_envelope(
    sdk_candidate::SdkCandidateSubmissionV1 submission, std::uint64_t issued_at) {
    if (!sdk_request_id_valid(submission.idempotency_key)) return std::unexpected("SDK_CANDIDATE_REQUEST_ID_INVALID");
    CustomerAccessEnvelope envelope;
    envelope.protocol_version = std::string(CUSTOMER_ACCESS_PROTOCOL_VERSION);
    envelope.request_id = submission.idempotency_key;
    envelope.issued_at = issued_at;
    envelope.operation.v.emplace<sdk_candidate::SdkCandidateSubmissionV1>(std::move(submission));
    return envelope;
}

std::expected<json::Value, std::string> accepted_response_result(const CustomerAccessWireResponse& response,
                                                                 std::string_view request_id,
                                                                 std::string_view expected_reason) {
    if (const auto* ok = std::get_if<CustomerAccessSuccess>(&response.v)) {
        const CustomerAccessResponse& r = ok->response;
        if (r.protocol_version == CUSTOMER_ACCESS_PROTOCOL_VERSION && r.request_id == request_id &&
            r.status == CustomerAccessResponseStatus::Accepted && r.reason_code == expected_reason &&
            !r.transport_is_authority && !r.authority_added)
            return r.result;
    } else if (const auto* refusal = std::get_if<CustomerAccessRefusal>(&response.v)) {
        if (refusal->request_id == request_id) return std::unexpected(refusal->reason_code);
    }
    return std::unexpected(std::string("CUSTOMER_ACCESS_RESPONSE_INVALID"));
}

std::expected<sdk_candidate::AdmissionReceipt, std::string> send_verified_sdk_candidate(
    const CustomerAccessTlsClient& client, const sdk_candidate::SdkCandidateSubmissionV1& submission,
    const sdk_client_release::VerifiedRelease& release) {
    using Fail = std::unexpected<std::string>;
    if (submission.sdk_engine_release_manifest_digest != release.release_manifest_digest ||
        submission.sdk_engine_source_commit != release.source_commit ||
        submission.sdk_engine_candidate_id != release.candidate_id ||
        submission.sdk_engine_build_sha256 != release.executable_sha256)
        return Fail(std::string(sdk_client_release::NOT_TRUSTED));
    if (!sdk_candidate::validate_submission_payload(submission))
        return Fail(std::string(sdk_candidate::CANDIDATE_INVALID));
    auto issued = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    auto envelope = sdk_candidate_envelope(submission, issued < 0 ? 0 : static_cast<std::uint64_t>(issued));
    if (!envelope) return Fail(std::string(envelope.error()));
    const std::string request_id = envelope->request_id;
    if (operation_tag(envelope->operation) != "SDK_CANDIDATE_SUBMIT")
        return Fail(std::string("SDK_CANDIDATE_REQUEST_INVALID"));

    auto response = client.send(*envelope);
    if (!response) {
        const auto& e = response.error();
        std::fprintf(stderr, "customer_access_diagnostic side=client stage=%.*s cause=%.*s public_code=%.*s\n",
                     static_cast<int>(e.stage.size()), e.stage.data(), static_cast<int>(e.class_.size()),
                     e.class_.data(), static_cast<int>(e.reason_code.size()), e.reason_code.data());
        return Fail(std::string(e.reason_code));
    }
    auto result = accepted_response_result(*response, request_id, "SDK_CANDIDATE_ACCEPTED_FOR_REVIEW");
    if (!result) return Fail(std::move(result.error()));
    auto receipt = json::from_value<sdk_candidate::AdmissionReceipt>(std::move(*result));
    if (!receipt) return Fail(std::string(sdk_candidate::RECEIPT_INVALID));
    // Checked against the submission exactly as it went out in the envelope.
    const auto& sent = std::get<sdk_candidate::SdkCandidateSubmissionV1>(envelope->operation.v);
    if (!verify_sdk_candidate_receipt_for_release(sent, *receipt, release))
        return Fail(std::string(sdk_candidate::RECEIPT_INVALID));
    return std::move(*receipt);
}

}  // namespace customer_access
