/*
 * Defines the JSON mapping of the records declared in the matching header, one table per struct,
 * so that policies, receipts and reports share one way of being read and written. A table lists
 * the members that take part, and a member's name is its key unless another is given. The records
 * nest: Policy holds a NativePolicy, whose platforms map holds Route values, and each of those
 * holds one of three route records. Every record table refuses unknown keys, so a new key in a
 * document first needs both a struct member and a table entry here.
 */
#include "offline_rust/records.hpp"

namespace offline_rust::native_tools {

// `default` is a C++ keyword and cannot name a member, so the member is `default_` and its key is
// given explicitly.
JSON_RECORD_DEF(MacosDeveloperSelectionPolicy, json::Unknown::Refuse, JSON_F(schema), JSON_FK(default_, "default"),
                JSON_F(choices), JSON_F(command_line_tools_root), JSON_F(system_active), JSON_F(unknown),
                JSON_F(non_macos), JSON_F(ambient_developer_dir), JSON_F(resolver_environment), JSON_F(fallback),
                JSON_F(native_trust));
JSON_RECORD_DEF(LoaderVersionEvidenceRule, json::Unknown::Refuse, JSON_F(schema), JSON_F(role), JSON_F(status_kind),
                JSON_F(status_value), JSON_F(witness), JSON_F(meaning), JSON_F(toolset_binding), JSON_F(domain),
                JSON_F(required_predecessors), JSON_F(other_roles), JSON_F(other_statuses), JSON_F(unknown));
JSON_RECORD_DEF(AuthenticodeIdentityRule, json::Unknown::Refuse, JSON_F(schema), JSON_F(certificate_role),
                JSON_F(name_side), JSON_F(attribute_name), JSON_F(attribute_oid), JSON_F(win32_selector),
                JSON_F(win32_flags), JSON_F(exact_value), JSON_F(match), JSON_F(unknown_or_missing),
                JSON_F(substitutions));
JSON_RECORD_DEF(AppleRoute, json::Unknown::Refuse, JSON_F(resolver), JSON_F(codesign), JSON_F(developer_roots),
                JSON_F(developer_selection));
JSON_RECORD_DEF(DebianRoute, json::Unknown::Refuse, JSON_F(driver), JSON_F(system_roots), JSON_F(tool_directories),
                JSON_F(os_id), JSON_F(os_version));
JSON_RECORD_DEF(WindowsRoute, json::Unknown::Refuse, JSON_F(product_id), JSON_F(major_version), JSON_F(msvc_version),
                JSON_F(sdk_version), JSON_F(authenticode_identity), JSON_F(loader_version_evidence));
// The entries name no C++ type, so they pair with the alternatives of Route::v by position:
// Debian, Apple, Windows. Reordering one side alone would attach a tag to the wrong record.
// Internal tagging puts `route_id` beside the chosen record's own keys, as in `route_id`,
// `driver`, `system_roots` for Debian, so no route record may have a member of that name.
JSON_TAGGED_DEF(Route, v, json::Tagging::Internal, "route_id", "",
                JSON_VARIANT("DEBIAN_13_SYSTEM_COMPILER_V1", "DEBIAN_13_SYSTEM_COMPILER_V1"),
                JSON_VARIANT("APPLE_SYSTEM_DEVELOPER_TOOLS_V1", "APPLE_SYSTEM_DEVELOPER_TOOLS_V1"),
                JSON_VARIANT("WINDOWS_VS2022_BUILDTOOLS_V1", "WINDOWS_VS2022_BUILDTOOLS_V1"));
JSON_RECORD_DEF(NativePolicy, json::Unknown::Refuse, JSON_F(schema), JSON_F(canonical_owner),
                JSON_F(inherited_environment), JSON_F(platforms));
JSON_RECORD_DEF(ToolIdentity, json::Unknown::Refuse, JSON_F(role), JSON_F(canonical_path_sha256), JSON_F(file_sha256),
                JSON_F(filesystem_identity_sha256), JSON_F(version_sha256), JSON_F(signature));
JSON_RECORD_DEF(ChildRecord, json::Unknown::Refuse, JSON_F(role), JSON_F(argv), JSON_F(argv_sha256),
                JSON_F(environment), JSON_F(environment_sha256), JSON_F(working_directory));
JSON_RECORD_DEF(NativeReceipt, json::Unknown::Refuse, JSON_F(route_id), JSON_F(policy_sha256), JSON_F(tools),
                JSON_F(directory_set_sha256), JSON_F(sdk_identity_sha256), JSON_F(trust_class),
                JSON_F(privileged_or_same_user_writer_resistance));

}  // namespace offline_rust::native_tools

namespace offline_rust {

// The macros take unqualified type names, so these tables stand in the outer namespace with their
// types, apart from the native tool records above.
JSON_RECORD_DEF(Asset, json::Unknown::Refuse, JSON_F(sha256), JSON_F(bytes), JSON_F(mode), JSON_F(classification));
JSON_RECORD_DEF(Platform, json::Unknown::Refuse, JSON_F(host), JSON_F(compiler_version), JSON_F(files));
JSON_RECORD_DEF(Policy, json::Unknown::Refuse, JSON_F(schema), JSON_F(canonical_owner), JSON_F(profile_id),
                JSON_F(classification), JSON_F(default_action), JSON_F(source_binding), JSON_F(contract),
                JSON_F(contract_sha256), JSON_F(external_network), JSON_F(release_authority), JSON_F(platforms),
                JSON_F(native_execution));
JSON_RECORD_DEF(TreeReport, json::Unknown::Refuse, JSON_F(profile_id), JSON_F(platform_id), JSON_F(file_count),
                JSON_F(policy_sha256), JSON_F(contract_sha256), JSON_F(public_manifest_sha256),
                JSON_F(expected_file_set_sha256), JSON_F(compiler_version), JSON_F(compiler_asset_sha256),
                JSON_F(release_authority));

}  // namespace offline_rust
