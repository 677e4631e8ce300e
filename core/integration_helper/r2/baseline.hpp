// The R2 baseline: a manifest freezing one accepted state of the helper, and
// its check against the evidence artifacts it lists. It grants nothing.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "integration_helper/r2/vocabulary.hpp"

namespace integration_helper::r2 {

struct BaselineArtifact {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string role;
};
JSON_RECORD(BaselineArtifact);

struct Baseline {
    std::string schema_version;
    std::string program;
    std::string predecessor_tag;
    std::string canonical_owner;
    std::string scope;
    std::map<std::string, std::string> source_revisions;
    std::vector<BaselineArtifact> artifacts;
    std::string claim_test_map;
};
JSON_RECORD(Baseline);

json::Result<Baseline> read_baseline(std::string_view bytes);

// What a baseline's evidence must cover: every claim, every negative case and
// an inventory of each kind.
std::span<const std::string_view> baseline_claims();
std::span<const std::string_view> baseline_negative_cases();
std::span<const std::string_view> baseline_inventories();

// Every piece non-empty and neither "." nor "..": a relative path that stays
// below the root it is joined to.
bool safe_relative_path(std::string_view path);

// The refusal's reason names nothing more; when `why` is given it is told
// which member, artifact or record of the evidence falls short.
R2Result<BaselineOutcome> validate_baseline(const Baseline& baseline,
                                            const std::map<std::string, std::string>& contents,
                                            std::string* why = nullptr);

}  // namespace integration_helper::r2
