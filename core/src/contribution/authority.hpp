// Administrator authority: canonical identities derived from a verified
// native subject, the grant rules, scope coverage, grant resolution, the
// bootstrap policy and the administrator authority store (digest, checks,
// reading and writing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contribution/errors.hpp"
#include "contribution/records.hpp"
#include "platform/path_at.hpp"

namespace contribution {

inline constexpr std::string_view BOOTSTRAP_POLICY_ID = "policy:tresmill-admin-bootstrap-sandbox-v1";
// The administrator check of this build: polkit's pkcheck, labelled as what
// it is. The Mac's Authorization Services check has a pair of its own, which
// policies stored by earlier builds of this system name; such a stored policy
// still validates, and a bootstrap still needs a verification with the labels
// of the policy it runs under.
inline constexpr std::string_view NATIVE_ADAPTER_ID = "native:linux-polkit-pkcheck-v1";
inline constexpr std::string_view NATIVE_METHOD_CLASS = "LINUX_POLKIT_ADMIN_AUTHORIZATION";
inline constexpr std::string_view MACOS_NATIVE_ADAPTER_ID = "native:macos-authorization-services-v1";
inline constexpr std::string_view MACOS_NATIVE_METHOD_CLASS = "MACOS_ADMIN_AUTHORIZATION";

std::string digest_native_subject(std::string_view subject);
std::string form_admin_user_id(std::string_view organization_id, std::string_view native_subject_digest,
                                    std::string_view policy_digest);
std::string form_admin_grant_id(std::string_view organization_id, std::string_view user_id);

ContributionResult<void> check_canonical_admin_grant(const AdminGrant& grant, std::string_view organization_id);
bool scope_covers(const ContributionScope& outer, const ContributionScope& inner,
                  std::span<const ContributionSubjectProfile> subjects);
ContributionResult<AdminGrant> authorize_admin_capability(const PersistedAdminAuthorityStore& store,
                                                            std::string_view native_subject, AdminCapability capability,
                                                            const ContributionScope& requested,
                                                            std::span<const ContributionSubjectProfile> subjects);

ContributionResult<std::string> admin_bootstrap_policy_digest(const AdminBootstrapPolicy& policy);
ContributionResult<void> validate_admin_bootstrap_policy(const AdminBootstrapPolicy& policy);
ContributionResult<void> verify_native_credential(const NativeCredentialVerification& verification,
                                                   const AdminBootstrapPolicy& policy);

ContributionResult<std::string> append_admin_authority_event(PersistedAdminAuthorityStore& store,
                                                             AdminAuthorityEventKind kind,
                                                             const std::optional<std::string>& actor_user_id,
                                                             const std::string& subject_user_id,
                                                             const std::optional<std::string>& grant_id,
                                                             std::uint64_t occurred_at, const std::string& request_id);

ContributionResult<std::string> admin_authority_store_digest(const PersistedAdminAuthorityStore& store);
ContributionResult<void> verify_admin_authority_store(const PersistedAdminAuthorityStore& store,
                                                      std::string_view organization_id);

std::filesystem::path admin_authority_store_path(const std::filesystem::path& state_root);
ContributionResult<void> check_admin_state_path(const std::filesystem::path& state_root);
ContributionResult<PersistedAdminAuthorityStore> read_admin_authority_store(const std::filesystem::path& file,
                                                                            std::string_view organization_id);
// Seals the store's digest, verifies it, then replaces the file durably.
ContributionResult<void> write_admin_authority_store(const std::filesystem::path& file,
                                                     PersistedAdminAuthorityStore& store);
// The first write of the store, by the bootstrap: false when another store
// stands there already.
ContributionResult<bool> create_admin_authority_store(const platform::PathAt& file,
                                                      PersistedAdminAuthorityStore& store);

// Whole-file replacement shared by both stores: a private temporary file
// beside it, written, flushed, renamed over it, the folder flushed.
ContributionResult<void> replace_store_file(const platform::PathAt& file, std::string_view bytes,
                                            std::string_view parent_missing_message);
// The same write for a store's first file, put in place only where nothing
// stands yet: of two processes writing it at once, the one that comes second
// finds the other's file and answers false, never replacing it.
ContributionResult<bool> create_store_file(const platform::PathAt& file, std::string_view bytes,
                                           std::string_view parent_missing_message);

}  // namespace contribution
