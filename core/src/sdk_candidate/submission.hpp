// A finished SDK candidate submitted whole for review: its manifest, every
// file with its digest, and the engine's stage digests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "sdk_engine/stage_digest.hpp"

namespace sdk_candidate {

struct CandidateFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string bytes_base64;
};
JSON_RECORD(CandidateFile);

struct SdkCandidateSubmissionV1 {
    std::string schema;
    std::string idempotency_key;
    std::string expected_core_release_manifest_digest;
    std::string sdk_ziz_contract_version;
    std::string candidate_manifest_base64;
    std::string candidate_manifest_sha256;
    std::vector<CandidateFile> candidate_files;
    std::string sdk_engine_source_commit;
    std::string sdk_engine_candidate_id;
    std::string sdk_engine_build_sha256;
    std::string sdk_engine_release_manifest_digest;
    std::vector<sdk_engine::StageDigest> stage_digests;
    bool authority_requested = false;
};
JSON_RECORD(SdkCandidateSubmissionV1);

}  // namespace sdk_candidate
