// Verification of the engine's own release package.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sdk_engine/records.hpp"

namespace sdk_engine {

struct DistributionPolicy {
    std::string schema;
    std::string canonical_owner;
    std::string classification;
    std::string default_action;
    std::vector<std::string> common_paths;
    std::map<std::string, std::string> platform_executables;
    std::map<std::string, std::string> legal_payload_sha256;
    std::string release_authority;
};
JSON_RECORD(DistributionPolicy);

struct DistributionReport {
    std::string profile_id;
    std::string platform_id;
    std::string classification;
    std::map<std::string, std::string> file_sha256;
    std::string release_authority;
};
JSON_RECORD(DistributionReport);

std::expected<void, EngineError> check_legal_payload(const std::map<std::string, std::string>& payload);
std::expected<DistributionPolicy, EngineError> load_distribution_policy(std::string_view text);
// A refusal of a release package: its code, and which check failed on what,
// for the person (empty where there is nothing to add to the code).
struct DistributionRefusal {
    EngineError code;
    std::string why;
};
// `policy_text` empty: the embedded policy.
std::expected<DistributionReport, DistributionRefusal> verify_distribution(const std::string& platform_id,
                                                                           const std::string& root,
                                                                           std::string_view policy_text = {});

}  // namespace sdk_engine
