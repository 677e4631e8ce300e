/*
 * Defines the JSON side of the first-generation onboarding records: the name tables of their
 * enumerations, the field list of each record, and the reader for an incoming source. Bytes given
 * to the reader go through the generic JSON layer, which fills an IntegrationSource from its field
 * list and reads the enum members through their tables. The record definitions name
 * json::Unknown::Refuse, so a member added to a struct must also be added to its list here before
 * documents can carry it. Nothing here keeps state.
 */
#include <string_view>

#include "integration_helper/records.hpp"

namespace integration_helper {

// These definitions expand the same lists that declare the enums in the header, so a new
// enumerator needs one edit, in the list.
JSON_ENUM_DEF(LifecycleState, IH_LIFECYCLE_STATE)
JSON_ENUM_DEF(HandoffDisposition, IH_HANDOFF_DISPOSITION)
JSON_ENUM_DEF(ReasonCode, IH_REASON_CODE)
JSON_ENUM_DEF(IntegrationClass, IH_INTEGRATION_CLASS)
JSON_ENUM_DEF(IntegrationSourceKind, IH_SOURCE_KIND)
JSON_ENUM_DEF(SupportClaim, IH_SUPPORT_CLAIM)

JSON_RECORD_DEF(IntegrationSource, json::Unknown::Refuse, JSON_F(schema_version), JSON_F(integration_class),
                JSON_F(source_kind), JSON_F(source_reference), JSON_F(source_revision), JSON_F(source_digest_sha256),
                JSON_F(schema_revision), JSON_F(capability_revision), JSON_F(adapter_id), JSON_F(adapter_revision),
                JSON_F(declared_protocol), JSON_F(declared_endpoint), JSON_F(declared_capabilities),
                JSON_F(required_capabilities), JSON_F(credential_references), JSON_F(metadata), JSON_F(platform),
                JSON_F(observed_at), JSON_F(collection_method), JSON_F(validation_profile), JSON_F(read_only),
                JSON_F(reachable), JSON_F(security_validated), JSON_F(identity_satisfied), JSON_F(cache_revision))

JSON_RECORD_DEF(SupportMatrixEntry, json::Unknown::Refuse, JSON_FK(class_, "class"), JSON_F(discovery),
                JSON_F(normalization), JSON_F(validation), JSON_F(preparation), JSON_F(platform_support),
                JSON_F(claim), JSON_F(adapter_id, json::key_required), JSON_F(adapter_revision, json::key_required))

JSON_RECORD_DEF(SupportMatrixContract, json::Unknown::Refuse, JSON_F(schema_version),
                JSON_F(canonical_semantic_owner), JSON_F(helper_role), JSON_F(authority), JSON_F(classes))

JSON_RECORD_DEF(IntegrationInspection, json::Unknown::Refuse, JSON_F(role), JSON_F(lifecycle_state),
                JSON_F(next_owner), JSON_F(registered), JSON_F(eligible), JSON_F(bound), JSON_F(authorized),
                JSON_F(executable), JSON_F(receipt_issued), JSON_F(closed))

JSON_RECORD_DEF(CanonicalHandoffRequest, json::Unknown::Refuse, JSON_F(request_id), JSON_F(prepared_id),
                JSON_F(candidate_id), JSON_F(disposition), JSON_F(target_owner), JSON_F(source_revision),
                JSON_F(schema_revision), JSON_F(capability_revision), JSON_F(adapter_revision),
                JSON_F(preparation_version))

json::Result<IntegrationSource> read_integration_source(std::string_view bytes) {
    // The JSON error is passed on as it is, not turned into an IntegrationError; a caller that
    // needs a stage and a ReasonCode must add them.
    return json::from_bytes<IntegrationSource>(bytes);
}

}  // namespace integration_helper
