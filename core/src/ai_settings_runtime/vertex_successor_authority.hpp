// The one compiled-in authority under which a Vertex AI provider call may
// run: its load and check, the proof that the person's work order file is the
// one it was issued for, and how many of its one approved call are spent.
// Everything here only reads. The code assistant and the settings both use it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vertex_admission/contracts.hpp"

namespace ai_settings_runtime {

using VertexSuccessorAuthority = vertex_admission::VertexProgramAuthorityContract;

inline constexpr const char* VERTEX_SUCCESSOR_SOURCE_VARIABLE = "VANDR_VERTEX_SUCCESSOR_AUTHORITY_SOURCE";

// The one-shot consumption record, as far as it is checked against the authority.
struct SharedConsumptionRecord {
    std::string schema;
    std::string authority_id;
    std::string approval_id;
    std::string budget_id;
    std::string projection_id;
    std::string provider_id;
    std::string capability_id;
    std::string work_order_sha256;
    std::string intent_sha256;
    std::string source_commit;
    std::string request_id;
    std::string execution_id;
    std::string work_id;
    std::string correlation_id;
    std::uint32_t calls_consumed = 0;
    bool approval_consumed = false;
    bool consumed_before_provider_call = false;
    bool evidence_root_changes_reset_budget = false;
    unsigned __int128 consumed_at_epoch_ms = 0;
    std::string haa;
    std::string production_proof;
    std::string final_receipt;
};
JSON_RECORD(SharedConsumptionRecord);

// The validated authority, or "VERTEX_SUCCESSOR_AUTHORITY_CONTRACT_INVALID" /
// "VERTEX_SUCCESSOR_CONTRACT_INVALID".
std::expected<VertexSuccessorAuthority, std::string> load_vertex_successor_authority();

// The file named by VANDR_VERTEX_SUCCESSOR_AUTHORITY_SOURCE (absolute, no
// "..", a regular file, not a link) must hash to the authority's work order.
std::expected<void, std::string> verify_vertex_successor_authority_source(const VertexSuccessorAuthority& authority);

// "<app config>/vertex-successor-authority/<authority id>/one-shot-consumption.json":
// in the application's configuration directory, which the local validation
// mode's task data root does not move.
std::filesystem::path vertex_successor_consumption_record_path(const std::filesystem::path& app_config_dir,
                                                               const VertexSuccessorAuthority& authority);

// How much of the one approved call is spent, and by whom: a record that
// counts names the projection that consumed it and is identified by the
// SHA-256 of its bytes (64 lower-case hexadecimal digits).
struct VertexSuccessorConsumption {
    std::uint32_t consumed_calls = 0;
    std::optional<std::string> projection_id;
    std::optional<std::string> record_sha256;
};

// 0 calls only when no record file exists; a record that cannot be read or
// does not match the authority is an error, never 0.
std::expected<VertexSuccessorConsumption, std::string> vertex_successor_consumption_state(
    const std::filesystem::path& app_config_dir);

}  // namespace ai_settings_runtime
