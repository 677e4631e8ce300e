/*
 * Maps an operation's result and the authorization receipt nested in it to JSON. Both refuse
 * unknown keys, so an unexpected key inside the receipt fails the reading of the whole result, not
 * just of the receipt.
 */
#include "appliance_admin/results.hpp"

namespace appliance_admin {

JSON_RECORD_DEF(PlatformAuthorizationReceipt, json::Unknown::Refuse,
    JSON_F(receipt_id),
    JSON_F(request_id),
    JSON_F(actor_id),
    JSON_F(organization_id),
    JSON_F(appliance_id),
    JSON_F(installation_id),
    JSON_F(operation),
    JSON_F(expected_revision),
    JSON_F(authority_reference),
    JSON_F(external_authority_reference),
    JSON_F(external_authority_decision_digest),
    JSON_F(request_digest),
    JSON_F(receipt_digest));

JSON_RECORD_DEF(AdminOperationResult, json::Unknown::Refuse,
    JSON_F(request_id),
    JSON_F(operation),
    JSON_F(decision),
    JSON_F(reason_code),
    JSON_F(prior_revision),
    JSON_F(resulting_revision),
    JSON_F(mutation_applied),
    JSON_F(audit_reference),
    JSON_F(platform_authorization));

}  // namespace appliance_admin
