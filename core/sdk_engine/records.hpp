// The engine's documents: its policy, the stage digest chain, the candidate
// manifest, the analysis report, the run result and the failure codes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "offline_rust/records.hpp"
#include "sdk_engine/stage_digest.hpp"

namespace sdk_engine {

// Each row pairs an enumerator with its text, and JSON_ENUM receives the whole list by name, so a
// new failure code is one more row here and name and text stay side by side.
#define SDK_ENGINE_ERROR(X)                                             \
    X(POLICY_INVALID, "POLICY_INVALID")                                 \
    X(INVALID_INPUT, "INVALID_INPUT")                                   \
    X(UNSUPPORTED_PROTOCOL, "UNSUPPORTED_PROTOCOL")                     \
    X(CREDENTIAL_REQUIREMENT, "CREDENTIAL_REQUIREMENT")                 \
    X(TARGET_MISMATCH, "TARGET_MISMATCH")                               \
    X(FIXTURE_REJECTED, "FIXTURE_REJECTED")                             \
    X(GENERATION_INVALID, "GENERATION_INVALID")                         \
    X(OUTPUT_EXISTS_OR_UNAVAILABLE, "OUTPUT_EXISTS_OR_UNAVAILABLE")     \
    X(OUTPUT_WRITE_FAILED, "OUTPUT_WRITE_FAILED")                       \
    X(TOOLCHAIN_UNAVAILABLE, "TOOLCHAIN_UNAVAILABLE")                   \
    X(BUILD_FAILED, "BUILD_FAILED")                                     \
    X(VALIDATION_FAILED, "VALIDATION_FAILED")                           \
    X(DISTRIBUTION_DENIED, "DISTRIBUTION_DENIED")
JSON_ENUM(EngineError, SDK_ENGINE_ERROR)

std::string_view reason_code(EngineError e);

#define SDK_MACOS_DEVELOPER_SELECTION(X) X(SYSTEM_ACTIVE, "SYSTEM_ACTIVE") X(COMMAND_LINE_TOOLS, "COMMAND_LINE_TOOLS")
JSON_ENUM(MacosDeveloperSelection, SDK_MACOS_DEVELOPER_SELECTION)

struct Policy {
    std::string schema;
    std::string schema_version;
    std::string canonical_owner;
    std::string scope;
    std::vector<std::string> supported_document_kinds;
    std::string supported_capability_type;
    std::vector<std::string> stage_names;
    std::string generated_status;
    // Starts false, as the same flag does in the manifest, report, result and denial below, so a
    // record left at its defaults claims no authority.
    bool authority_granted = false;
    std::vector<std::string> package_allowlist;
    std::vector<std::string> prohibited_input_fields;
    std::uint64_t max_input_bytes = 0;
};
JSON_RECORD(Policy);

// The dependency tree and the native tools are each recorded twice, before and after, in the same
// type, so the two states can be compared member by member.
struct OfflineExecutionReceipt {
    std::string schema;
    offline_rust::TreeReport tree_before;
    offline_rust::TreeReport tree_after;
    offline_rust::native_tools::NativeReceipt native_before;
    offline_rust::native_tools::NativeReceipt native_after;
    std::vector<offline_rust::native_tools::ChildRecord> children;
    std::string stage_identity_sha256;
    std::string source_request_sha256;
    // A std::map iterates in key order, so the entries come out in one sequence whatever order
    // they were inserted in.
    std::map<std::string, std::string> candidate_files;
    std::string stage_digests_sha256;
    std::string external_network;
    std::string release_authority;
    std::string receipt_sha256;
};
JSON_RECORD(OfflineExecutionReceipt);

// submit_for_review reads a candidate's manifest.json into this type and refuses the candidate
// when the text does not parse as one, so changing a member here can change which candidates may
// be submitted.
struct PackageManifest {
    std::string schema;
    std::string status;
    std::string source_request_sha256;
    std::map<std::string, std::string> files;
    std::vector<std::string> stages;
    // submit_for_review moves this list into the submission as it was read, so its order is the
    // order that gets sent.
    std::vector<StageDigest> stage_digests;
    bool authority_granted = false;
    std::string compiler_version;
    // An absent receipt is a different state from a receipt with empty members; check for a value
    // before reading it.
    std::optional<OfflineExecutionReceipt> offline_execution;
};
JSON_RECORD(PackageManifest);

struct AnalysisReport {
    std::string integration_id;
    std::uint64_t integration_revision = 0;
    std::string capability_type;
    std::string source_sha256;
    std::string mapped_fixture_sha256;
    std::string scope;
    bool authority_granted = false;
    std::string next_stage;
};
JSON_RECORD(AnalysisReport);

struct PipelineResult {
    std::string result;
    std::vector<std::string> stages;
    std::string source_request_sha256;
    std::string output_directory;
    bool authority_granted = false;
    // Holds 0 to 255 and wraps to 0 after that. Widen it before writing it to a stream, which
    // would print the byte as a character.
    std::uint8_t live_provider_calls = 0;
    bool work_executed = false;
    std::optional<offline_rust::TreeReport> offline_dependencies;
};
JSON_RECORD(PipelineResult);

// The one document a refused command prints.
struct Denial {
    bool authority_granted = false;
    std::string reason;
    // Preset, so a caller that sets the reason alone still produces a complete denial.
    std::string result = "DENIED";
};
JSON_RECORD(Denial);

}  // namespace sdk_engine
