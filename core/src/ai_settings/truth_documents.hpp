// The compiled-in runtime truth documents as the settings read them: the
// runtime registry, the baseline observation, and the result envelopes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime_truth/records.hpp"

namespace ai_settings {

struct RuntimeRegistryDefinition {
    std::string runtime_id;
    // Other names for the same runtime. An empty list is normal and leaves runtime_id as the one
    // name to match.
    std::vector<std::string> aliases;
    std::string runtime_type;
};
JSON_RECORD(RuntimeRegistryDefinition);

struct RuntimeRegistryDocument {
    std::vector<RuntimeRegistryDefinition> runtimes;
};
JSON_RECORD(RuntimeRegistryDocument);

// Reuses the record type of the runtime truth code, so a baseline observation has the same shape
// as the records handled there.
struct RuntimeObservationDocument {
    std::vector<runtime_truth::RuntimeTruthRecord> observations;
};
JSON_RECORD(RuntimeObservationDocument);

// Keeps digests of the result and of the two source files, so the entry can be compared with its
// sources without holding their contents. The post-execution states describe the runtime after the
// run.
struct RuntimeResultEnvelopeProjection {
    std::string runtime_ref;
    std::string occurred_at;
    std::string execution_id;
    std::string result_id;
    std::string result_digest_sha256;
    std::vector<std::string> evidence_refs;
    std::string source_result_file_sha256;
    std::string source_receipt_file_sha256;
    std::string post_execution_authorization_state;
    std::string post_execution_readiness_state;
};
JSON_RECORD(RuntimeResultEnvelopeProjection);

struct RuntimeResultEnvelopeDocument {
    // A count, not a flag as in the command results, so zero stands for no calls.
    std::uint64_t provider_calls_performed_in_current_program = 0;
    bool credentials_accessed_in_current_program = false;
    std::vector<RuntimeResultEnvelopeProjection> envelopes;
};
JSON_RECORD(RuntimeResultEnvelopeDocument);

}  // namespace ai_settings
