/*
 * Ties the engine's enums and records to their JSON names and gives the text for an EngineError.
 * The field lists decide what is read and written, and for the receipt and stage digests also what
 * gets hashed, so a change here can change digests as well as the format.
 */
#include <string_view>

#include "sdk_engine/records.hpp"

namespace sdk_engine {

JSON_ENUM_DEF(EngineError, SDK_ENGINE_ERROR)
JSON_ENUM_DEF(MacosDeveloperSelection, SDK_MACOS_DEVELOPER_SELECTION)

std::string_view reason_code(EngineError e) {
    // The null pointer only carries the type that selects the descriptor. The enum value is used
    // directly as an index into names, with no range check, so e must be a declared enumerator and
    // the values must run from zero without gaps, in the order of the names.
    return json_enum_desc(static_cast<const EngineError*>(nullptr)).names[static_cast<std::size_t>(e)];
}

JSON_RECORD_DEF(Policy, json::Unknown::Refuse, JSON_F(schema), JSON_F(schema_version), JSON_F(canonical_owner),
                JSON_F(scope), JSON_F(supported_document_kinds), JSON_F(supported_capability_type),
                JSON_F(stage_names), JSON_F(generated_status), JSON_F(authority_granted), JSON_F(package_allowlist),
                JSON_F(prohibited_input_fields), JSON_F(max_input_bytes));
// receipt_sha256 is taken over all of these fields except itself, so adding or renaming one
// changes the digest of every receipt.
JSON_RECORD_DEF(OfflineExecutionReceipt, json::Unknown::Refuse, JSON_F(schema), JSON_F(tree_before),
                JSON_F(tree_after), JSON_F(native_before), JSON_F(native_after), JSON_F(children),
                JSON_F(stage_identity_sha256), JSON_F(source_request_sha256), JSON_F(candidate_files),
                JSON_F(stage_digests_sha256), JSON_F(external_network), JSON_F(release_authority),
                JSON_F(receipt_sha256));
// A manifest without an offline execution leaves that key out when written, and may lack it when
// read.
JSON_RECORD_DEF(PackageManifest, json::Unknown::Refuse, JSON_F(schema), JSON_F(status), JSON_F(source_request_sha256),
                JSON_F(files), JSON_F(stages), JSON_F(stage_digests), JSON_F(authority_granted),
                JSON_F(compiler_version), JSON_F(offline_execution, json::skip_if_none | json::defaulted));
JSON_RECORD_DEF(AnalysisReport, json::Unknown::Refuse, JSON_F(integration_id), JSON_F(integration_revision),
                JSON_F(capability_type), JSON_F(source_sha256), JSON_F(mapped_fixture_sha256), JSON_F(scope),
                JSON_F(authority_granted), JSON_F(next_stage));
JSON_RECORD_DEF(PipelineResult, json::Unknown::Refuse, JSON_F(result), JSON_F(stages), JSON_F(source_request_sha256),
                JSON_F(output_directory), JSON_F(authority_granted), JSON_F(live_provider_calls),
                JSON_F(work_executed), JSON_F(offline_dependencies, json::skip_if_none));
JSON_RECORD_DEF(Denial, json::Unknown::Refuse, JSON_F(authority_granted), JSON_F(reason), JSON_F(result));

}  // namespace sdk_engine
