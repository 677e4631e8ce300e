/*
 * Maps a submitted SDK candidate and its files to JSON, with both records set to refuse unknown
 * keys.
 */
#include "sdk_candidate/submission.hpp"

namespace sdk_candidate {

JSON_RECORD_DEF(CandidateFile, json::Unknown::Refuse,
    JSON_F(path),
    JSON_F(size),
    JSON_F(sha256),
    JSON_F(bytes_base64));

// The manifest and file bytes are held as base64 text beside their digests; nothing here decodes
// them or compares the two.
JSON_RECORD_DEF(SdkCandidateSubmissionV1, json::Unknown::Refuse,
    JSON_F(schema),
    JSON_F(idempotency_key),
    JSON_F(expected_core_release_manifest_digest),
    JSON_F(sdk_ziz_contract_version),
    JSON_F(candidate_manifest_base64),
    JSON_F(candidate_manifest_sha256),
    JSON_F(candidate_files),
    JSON_F(sdk_engine_source_commit),
    JSON_F(sdk_engine_candidate_id),
    JSON_F(sdk_engine_build_sha256),
    JSON_F(sdk_engine_release_manifest_digest),
    JSON_F(stage_digests),
    JSON_F(authority_requested));

}  // namespace sdk_candidate
