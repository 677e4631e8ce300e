// The revision-0 projection engine: a run request in, ten artifacts out.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vede/model/records.hpp"

namespace vede::engine {

using namespace vede::model;

struct VedeEngine {
    // Validates the request in its fixed order, derives facts, reconciles,
    // projects and redacts. Reads nothing but the request.
    static VedeResult<VedeArtifacts> project(VedeRunRequest request);
};

// The run's first check: a request of another schema or engine version,
// said with the version it names and the one this engine runs.
std::optional<VedeError> unsupported_header(const VedeRunRequest& request);

using ProvenanceIndex = std::map<std::string, ProvenanceRecord>;
using AuthorityIndex = std::map<std::string, VedeAuthorityReference>;

struct Reconciliation {
    std::vector<ReconciledFact> reconciled;
    std::vector<ConflictRecord> conflicts;
};

VedeResult<Reconciliation> reconcile_candidates(const VedeRunRequest& request, const std::vector<ObservedFact>& facts,
                                                const std::vector<CandidateFact>& candidates,
                                                const ProvenanceIndex& provenance, const AuthorityIndex& authorities);

VedeResult<std::vector<AuthorityProjectionRecord>> project_authority(const VedeRunRequest& request,
                                                                     const std::vector<ReconciledFact>& reconciled);

bool exceeds_profile(ProjectionProfile profile, DataClassification classification);

VedeResult<VedeArtifacts> build_artifacts(const VedeRunRequest& request, std::vector<ObservedFact> facts,
                                          std::vector<CandidateFact> candidates, Reconciliation reconciliation,
                                          std::vector<AuthorityProjectionRecord> comparisons);

// Canonical compact text of a value, for the hashed arrays.
template <class T>
VedeResult<std::string> compact(const T& value) {
    auto text = json::to_compact(value);
    if (!text) return std::unexpected(projection_failure("canonical serialization failed: " + text.error().to_string()));
    return std::move(*text);
}
// Digest of the array of already canonical parts.
std::string digest_of_parts(const std::vector<std::string>& parts);

// A hashed array gathered value by value, each in its canonical compact text.
// A value that cannot be written makes the digest fail with its
// PROJECTION_FAILURE ("canonical serialization failed: ..."), never hash a
// shorter array in its place.
class DigestParts {
public:
    template <class T>
    DigestParts& add(const T& value) {
        if (!failure_) {
            auto text = compact(value);
            if (text) parts_.push_back(std::move(*text));
            else failure_ = std::move(text.error());
        }
        return *this;
    }
    // A part that is canonical text already (a header core).
    DigestParts& add_canonical(const VedeResult<std::string>& text);
    VedeResult<std::string> digest() const;

private:
    std::vector<std::string> parts_;
    std::optional<VedeError> failure_;
};

// [schema_version, engine_version, source_revision_set, projection_profile] of a header.
VedeResult<std::string> header_core(const ArtifactHeader& header);

}  // namespace vede::engine

namespace vede::storage {

model::VedeResult<model::VedeRunRequest> load_request(const std::string& path);
model::VedeResult<model::ArtifactManifest> write_artifacts(const std::string& root, const model::VedeArtifacts& artifacts);

}  // namespace vede::storage
