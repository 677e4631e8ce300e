// An enterprise administration command of the pack store, the setup it was
// observed under, and the snapshot of the asset it is evaluated against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ets/records.hpp"
#include "json/record.hpp"
#include "tresmill/records.hpp"

namespace tresmill_enterprise_admin {

// Pairs each enumerator with its text in JSON. The same list builds the enumeration, its JSON
// conversion and the matching in reject_raw_admin_command, so the three cannot drift apart.
// Changing a text changes what callers must send.
#define TRESMILL_ADMIN_COMMAND_KIND(X)                                                          \
    X(RequestPublication, "REQUEST_PUBLICATION") X(RequestRestriction, "REQUEST_RESTRICTION")   \
    X(ChangeClassificationMetadata, "CHANGE_CLASSIFICATION_METADATA")                           \
    X(RequestDistribution, "REQUEST_DISTRIBUTION") X(RequestDeprecation, "REQUEST_DEPRECATION") \
    X(RequestSupersession, "REQUEST_SUPERSESSION") X(UpdatePolicyBinding, "UPDATE_POLICY_BINDING") \
    X(ActivateAdminSetup, "ACTIVATE_ADMIN_SETUP")
JSON_ENUM(AdminCommandKind, TRESMILL_ADMIN_COMMAND_KIND)

#define TRESMILL_ADMIN_VERIFICATION(X) X(Verified, "VERIFIED") X(Denied, "DENIED") X(Unknown, "UNKNOWN")
JSON_ENUM(Verification, TRESMILL_ADMIN_VERIFICATION)

struct AdminSetupObservation {
    Verification sso_mapping{};
    Verification administrator_assignment{};
    Verification publication_policy{};
    Verification classification_policy{};
    Verification distribution_policy{};
    Verification retention_policy{};
    // Both flags start false, so an observation built in code claims neither kind of automation
    // unless it is set.
    bool auto_register = false;
    bool auto_enterprise_publish = false;
};
JSON_RECORD(AdminSetupObservation);

struct AdminCommandRequest {
    std::string schema_version;
    AdminCommandKind command{};
    std::string enterprise_ref;
    std::string appliance_domain_ref;
    std::string scope_ref;
    std::uint64_t expected_revision = 0;
    std::string idempotency_key;
    bool replayed = false;
    // Empty means the command came with no observation at all, which is different from an
    // observation whose members hold their defaults.
    std::optional<AdminSetupObservation> setup_observation;
};
JSON_RECORD(AdminCommandRequest);

// Repeats the enterprise and domain references of AdminCommandRequest and has a revision beside
// its expected_revision, so the two can be held against each other. The struct itself checks
// nothing.
struct GovernedAssetSnapshot {
    std::string asset_ref;
    std::string enterprise_ref;
    std::string appliance_domain_ref;
    std::string owner_scope_ref;
    std::uint64_t revision = 0;
    tresmill::PublicationState publication_state{};
    Verification validation{};
    ets::EtsLegitimacyStatus ets_legitimacy{};
    bool payload_present = false;
    bool metadata_present = false;
};
JSON_RECORD(GovernedAssetSnapshot);

}  // namespace tresmill_enterprise_admin
