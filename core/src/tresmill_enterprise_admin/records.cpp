/*
 * Binds the administration enumerations and records to their JSON form. The enumerations take
 * their texts from the lists in the header, while the records name their members here by hand.
 * Unknown members are refused, so a field added to a struct must be listed here too, or JSON that
 * carries it is turned away.
 */
#include "tresmill_enterprise_admin/records.hpp"

namespace tresmill_enterprise_admin {

JSON_ENUM_DEF(AdminCommandKind, TRESMILL_ADMIN_COMMAND_KIND)
JSON_ENUM_DEF(Verification, TRESMILL_ADMIN_VERIFICATION)

JSON_RECORD_DEF(AdminSetupObservation, json::Unknown::Refuse,
    JSON_F(sso_mapping),
    JSON_F(administrator_assignment),
    JSON_F(publication_policy),
    JSON_F(classification_policy),
    JSON_F(distribution_policy),
    JSON_F(retention_policy),
    JSON_F(auto_register),
    JSON_F(auto_enterprise_publish));

JSON_RECORD_DEF(AdminCommandRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(command),
    JSON_F(enterprise_ref),
    JSON_F(appliance_domain_ref),
    JSON_F(scope_ref),
    JSON_F(expected_revision),
    JSON_F(idempotency_key),
    JSON_F(replayed),
    JSON_F(setup_observation));

JSON_RECORD_DEF(GovernedAssetSnapshot, json::Unknown::Refuse,
    JSON_F(asset_ref),
    JSON_F(enterprise_ref),
    JSON_F(appliance_domain_ref),
    JSON_F(owner_scope_ref),
    JSON_F(revision),
    JSON_F(publication_state),
    JSON_F(validation),
    JSON_F(ets_legitimacy),
    JSON_F(payload_present),
    JSON_F(metadata_present));

}  // namespace tresmill_enterprise_admin
