/*
 * Recomputes what a candidate submission claims about itself and refuses it on the first mismatch.
 * The payload check bounds the request, decodes the manifest, follows the stage digests from
 * source request to package, then matches the carried files to the manifest while building one
 * length-prefixed byte string, whose SHA-256 identifies the candidate. The receipt check runs that
 * payload check again and compares the receipt with the recomputed digests and the verified
 * release. No state is kept between calls, and a refusal is a fixed code that does not say which
 * test failed.
 */
#include "sdk_engine/candidate_check.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "headless/util/util.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "sdk_engine/receipt.hpp"

namespace sdk_candidate {

JSON_RECORD_DEF(AdmissionReceipt, json::Unknown::Refuse, JSON_F(schema), JSON_F(status), JSON_F(request_id),
                JSON_F(candidate_sha256), JSON_F(manifest_sha256), JSON_F(request_sha256),
                JSON_F(core_release_manifest_digest), JSON_F(sdk_ziz_contract_version),
                JSON_F(sdk_engine_release_manifest_digest), JSON_F(sdk_engine_source_commit),
                JSON_F(sdk_engine_platform_id), JSON_F(sdk_engine_candidate_id), JSON_F(sdk_engine_build_sha256),
                JSON_F(quarantine_reference), JSON_F(receipt_sha256), JSON_F(pack_registered), JSON_F(work_created),
                JSON_F(runtime_selected), JSON_F(execution_authorized), JSON_F(authority_added));

namespace {

using Fail = std::unexpected<std::string_view>;
// The error is a view, so it must point at text that outlives the call; the constants in the
// header do.
const Fail kInvalid{CANDIDATE_INVALID};
using headless::util::sha256_hex;
using offline_rust::native_tools::lower_hex;

// Order matters: the manifest's stages and the submission's digests are both compared with this
// list position by position.
constexpr std::array<std::string_view, 5> kStages = {"ANALYZE_GAP", "GENERATE", "BUILD", "VALIDATE", "PACKAGE"};

// The 71 characters are the 7 of "sha256:" and 64 lowercase hex digits.
bool release_digest(std::string_view s) { return s.size() == 71 && s.starts_with("sha256:") && lower_hex(s.substr(7), 64); }

// Writes four bytes, highest first: 300 becomes 00 00 01 2C. Bits above the low 32 are dropped, so
// lengths must fit; the limits in check_submission_payload keep them far below that.
void append_u32(std::string& out, std::uint64_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
}

}  // namespace

bool passes_content_screen(std::string_view bytes) {
    std::string lower(bytes);
    // Folds ASCII letters alone and independently of the locale, leaving other bytes as they are.
    // The needles below must therefore be written in lower case, or they would not match.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (std::string_view needle :
         {"-----begin ", "private_key", "access_token", "credential_value", "password", "authorization: bearer"})
        if (lower.find(needle) != std::string::npos) return false;
    return true;
}

std::expected<std::string, std::string_view> decode_canonical_base64(std::string_view text) {
    auto bytes = sdk_client_release::decode_canonical_base64(text);
    if (!bytes) return kInvalid;
    return std::move(*bytes);
}

// The order of the tests matters: cheap field checks and the size limit come before decoding and
// hashing, and the counts of files and digests are fixed before anything is indexed by position.
std::expected<CheckedPayload, std::string_view> check_submission_payload(const SdkCandidateSubmissionV1& s) {
    if (s.schema != SUBMISSION_SCHEMA || s.authority_requested) return kInvalid;
    if (s.idempotency_key.size() < 8 || !s.idempotency_key.starts_with("request:")) return kInvalid;
    if (!release_digest(s.expected_core_release_manifest_digest) || !release_digest(s.sdk_engine_release_manifest_digest))
        return kInvalid;
    if (s.sdk_ziz_contract_version != ZIZ_CONTRACT_VERSION || !lower_hex(s.sdk_engine_source_commit, 40) ||
        !lower_hex(s.sdk_engine_build_sha256, 64))
        return kInvalid;
    if (s.candidate_files.size() != 4 || s.stage_digests.size() != 5) return kInvalid;
    // This exact compact text is what request_sha256 is later taken from, so a change in how the
    // record is serialised changes that digest as well.
    auto request_text = json::to_compact(s);
    if (!request_text || request_text->size() > MAX_SUBMISSION_BYTES) return kInvalid;

    auto manifest_bytes = decode_canonical_base64(s.candidate_manifest_base64);
    if (!manifest_bytes || !passes_content_screen(*manifest_bytes) ||
        sha256_hex(*manifest_bytes) != s.candidate_manifest_sha256)
        return kInvalid;
    auto manifest = sdk_engine::read_canonical_manifest(*manifest_bytes);
    if (!manifest) return kInvalid;
    // The two schemas differ in the offline receipt: v1 must not carry one, while v2 must, and it
    // has to validate against this same manifest.
    if (manifest->schema == "vandr.sdk-engine.candidate-manifest.v1") {
        if (manifest->offline_execution) return kInvalid;
    } else if (manifest->schema == "vandr.sdk-engine.candidate-manifest.v2") {
        if (!manifest->offline_execution || !sdk_engine::validate_receipt(*manifest->offline_execution, *manifest))
            return kInvalid;
    } else {
        return kInvalid;
    }
    if (manifest->status != "CUSTOMER_REVIEW_CANDIDATE" || manifest->authority_granted) return kInvalid;
    // The four-iterator form also compares lengths, so a manifest with a missing or additional
    // stage is refused.
    if (!std::equal(manifest->stages.begin(), manifest->stages.end(), kStages.begin(), kStages.end())) return kInvalid;
    if (!sdk_engine::stage_digests_equal(manifest->stage_digests, s.stage_digests)) return kInvalid;
    const auto& digests = s.stage_digests;
    for (std::size_t i = 0; i < digests.size(); ++i) {
        if (digests[i].stage != kStages[i] || !lower_hex(digests[i].input_sha256, 64) ||
            !lower_hex(digests[i].output_sha256, 64))
            return kInvalid;
        // Each stage must start from exactly what the one before produced: the input of BUILD, for
        // example, equals the output of GENERATE.
        if (i > 0 && digests[i].input_sha256 != digests[i - 1].output_sha256) return kInvalid;
    }
    // Ties the head of the chain to the request the manifest says it was made from. The tail is
    // tied to the files after the loop.
    if (!lower_hex(manifest->source_request_sha256, 64) || digests[0].input_sha256 != manifest->source_request_sha256 ||
        manifest->compiler_version.empty())
        return kInvalid;

    CheckedPayload out;
    out.candidate_bytes.reserve(manifest_bytes->size() * 2 + 64);
    append_u32(out.candidate_bytes, manifest_bytes->size());
    out.candidate_bytes += *manifest_bytes;
    // The manifest counts twice towards the limit, because its bytes go in here and again as the
    // file manifest.json: 1,000 bytes of manifest use up 2,000 of the 786,432. Length prefixes and
    // paths are not counted.
    std::uint64_t total = manifest_bytes->size();
    std::set<std::string_view> seen;
    json::Object verified;
    for (std::size_t i = 0; i < s.candidate_files.size(); ++i) {
        const CandidateFile& f = s.candidate_files[i];
        if (f.path != CANDIDATE_FILES[i] || !seen.insert(f.path).second) return kInvalid;
        if (f.size < 1 || f.size > MAX_CANDIDATE_BYTES || !lower_hex(f.sha256, 64)) return kInvalid;
        // The size was bounded just above, so this sum cannot wrap around.
        if (total + f.size > MAX_CANDIDATE_BYTES) return kInvalid;
        total += f.size;
        auto bytes = decode_canonical_base64(f.bytes_base64);
        if (!bytes || bytes->size() != f.size || sha256_hex(*bytes) != f.sha256 || !passes_content_screen(*bytes))
            return kInvalid;
        if (f.path == "manifest.json") {
            // The manifest cannot list its own digest, so its copy among the files is compared
            // byte for byte with the one decoded first.
            if (*bytes != *manifest_bytes) return kInvalid;
        } else {
            auto listed = manifest->files.find(f.path);
            if (listed == manifest->files.end() || listed->second != f.sha256) return kInvalid;
            verified.insert_or_assign(f.path, json::Value(f.sha256));
        }
        // The prefixes mark where path and contents end, so bytes cannot move between neighbouring
        // fields and still give the same string. Changing this layout or its order changes every
        // candidate digest.
        append_u32(out.candidate_bytes, f.path.size());
        out.candidate_bytes += f.path;
        append_u32(out.candidate_bytes, f.size);
        out.candidate_bytes += *bytes;
    }
    // Three files were found in the manifest and it lists three, so it names nothing that the
    // submission does not carry.
    if (seen.size() != 4 || verified.size() != 3 || manifest->files.size() != 3) return kInvalid;
    // The output of PACKAGE is the digest of the compact JSON object that maps the three paths,
    // without manifest.json, to their SHA-256 values.
    if (sha256_hex(json::Value(std::move(verified)).to_compact()) != digests[4].output_sha256) return kInvalid;
    out.candidate_sha256 = sha256_hex(out.candidate_bytes);
    out.manifest_sha256 = s.candidate_manifest_sha256;
    out.request_sha256 = sha256_hex(*request_text);
    return out;
}

std::expected<std::string, std::string_view> validate_submission_payload(const SdkCandidateSubmissionV1& submission) {
    auto checked = check_submission_payload(submission);
    if (!checked) return std::unexpected(checked.error());
    return std::move(checked->candidate_sha256);
}

}  // namespace sdk_candidate

namespace customer_access {

std::expected<void, std::string_view> verify_sdk_candidate_receipt_for_release(
    const sdk_candidate::SdkCandidateSubmissionV1& s, const sdk_candidate::AdmissionReceipt& r,
    const sdk_client_release::VerifiedRelease& release) {
    const std::unexpected<std::string_view> fail{sdk_candidate::RECEIPT_INVALID};
    // Run again so that the digests compared below come from the submission itself and not from
    // the receipt. A failure here is reported under the receipt's code.
    auto checked = sdk_candidate::check_submission_payload(s);
    if (!checked) return fail;
    // The submission must name this release before the receipt is looked at; otherwise a receipt
    // could agree with one of them and not the other.
    if (s.sdk_engine_release_manifest_digest != release.release_manifest_digest ||
        s.sdk_engine_source_commit != release.source_commit || s.sdk_engine_candidate_id != release.candidate_id ||
        s.sdk_engine_build_sha256 != release.executable_sha256)
        return fail;
    // The quarantine reference is rebuilt from the recomputed candidate digest, and the five flags
    // at the end must all be false: a receipt that reports anything registered, created, selected,
    // authorised or added is refused.
    const bool same =
        r.schema == "vandr.sdk-candidate-admission-receipt.v1" && r.status == "SDK_CANDIDATE_ACCEPTED_FOR_REVIEW" &&
        r.request_id == s.idempotency_key && r.candidate_sha256 == checked->candidate_sha256 &&
        r.manifest_sha256 == s.candidate_manifest_sha256 && r.request_sha256 == checked->request_sha256 &&
        r.core_release_manifest_digest == s.expected_core_release_manifest_digest &&
        r.sdk_ziz_contract_version == s.sdk_ziz_contract_version &&
        r.sdk_engine_release_manifest_digest == release.release_manifest_digest &&
        r.sdk_engine_source_commit == release.source_commit && r.sdk_engine_platform_id == release.platform_id &&
        r.sdk_engine_candidate_id == release.candidate_id && r.sdk_engine_build_sha256 == release.executable_sha256 &&
        r.quarantine_reference == "sdk-candidate-quarantine-v1/" + checked->candidate_sha256 + ".bin" &&
        offline_rust::native_tools::lower_hex(r.receipt_sha256, 64) && !r.pack_registered && !r.work_created &&
        !r.runtime_selected && !r.execution_authorized && !r.authority_added;
    if (!same) return fail;
    return {};
}

}  // namespace customer_access
