/*
 * Defines the JSON form of the contribution records and enums, so that stores, manifests, receipts
 * and queries can be written out and read back. Each enum takes its variants from the same list
 * macro the header declares it with, so the two cannot drift apart. Each record names its members
 * and says what happens to a member it does not know: the stores, grants, manifests and receipts
 * refuse it, while contribution events, queries and results skip it. A member added to a struct
 * stays out of the JSON until it is listed here as well.
 */
#include "contribution/records.hpp"

namespace contribution {

JSON_ENUM_DEF(ContributionMetric, CONTRIBUTION_METRIC_VARIANTS)
JSON_ENUM_DEF(ContributionEventKind, CONTRIBUTION_EVENT_KIND_VARIANTS)
JSON_ENUM_DEF(ContributionActionStatus, CONTRIBUTION_ACTION_STATUS_VARIANTS)
JSON_ENUM_DEF(ContributionScopeKind, CONTRIBUTION_SCOPE_KIND_VARIANTS)
JSON_ENUM_DEF(ExportMode, CONTRIBUTION_EXPORT_MODE_VARIANTS)
JSON_ENUM_DEF(AdminCapability, CONTRIBUTION_ADMIN_CAPABILITY_VARIANTS)
JSON_ENUM_DEF(AdminAuthorityEventKind, CONTRIBUTION_ADMIN_EVENT_KIND_VARIANTS)
JSON_ENUM_DEF(AdminBootstrapState, CONTRIBUTION_BOOTSTRAP_STATE_VARIANTS)
JSON_ENUM_DEF(ExportVerificationStatus, CONTRIBUTION_EXPORT_VERIFICATION_STATUS_VARIANTS)

// A scope is an adjacently tagged enumeration: the kind is its tag, the id the
// one payload every kind carries.
JSON_RECORD_DEF_EXPECTING(ContributionScope, "adjacently tagged enum ContributionScope", json::Unknown::Skip,
                          JSON_F(kind), JSON_F(id));

// A period refuses unknown members although ContributionQuery, which holds one, skips its own: the
// setting is named record by record, so check the nested records too when changing one.
JSON_RECORD_DEF(ReportingPeriod, json::Unknown::Refuse, JSON_F(start_inclusive), JSON_F(end_exclusive));

JSON_RECORD_DEF(ContributionPolicy, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(policy_id),
    JSON_F(revision),
    JSON_F(organization_id),
    JSON_F(weights),
    JSON_F(originator_lineage_share_milli),
    JSON_F(derivative_author_lineage_share_milli),
    JSON_F(created_by),
    JSON_F(created_at),
    JSON_F(policy_digest));

// Unlike the policy above, an event skips members it does not know, so an event carrying
// additional members is not turned away for them.
JSON_RECORD_DEF(ContributionEvent, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(semantic_event_id),
    JSON_F(kind),
    JSON_F(actor_user_id),
    JSON_F(credited_user_id),
    JSON_F(organization_id),
    JSON_F(asset_id),
    JSON_F(asset_revision),
    JSON_F(publication_id),
    JSON_F(work_id),
    JSON_F(credited_department_id),
    JSON_F(credited_team_id),
    JSON_F(actor_department_id),
    JSON_F(actor_team_id),
    JSON_F(lineage_user_ids),
    JSON_F(project_group_id),
    JSON_F(invite_based),
    JSON_F(action_status),
    JSON_F(occurred_at));

// The index entries sit inside the contribution store, which also refuses unknown members;
// relaxing only one of the two would leave the other as strict as before.
JSON_RECORD_DEF(ExportIndexRecord, json::Unknown::Refuse,
    JSON_F(export_id),
    JSON_F(relative_directory),
    JSON_F(scope),
    JSON_F(requesting_admin),
    JSON_F(csv_sha256),
    JSON_F(manifest_digest),
    JSON_F(receipt_digest),
    JSON_F(generated_at));

// read_store parses the store file through this list and reports a parse failure as
// StoreIntegrity, so a renamed member here makes store files already on disk fail to open.
JSON_RECORD_DEF(PersistedContributionStore, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(organization_id),
    JSON_F(policies),
    JSON_F(exports),
    JSON_F(next_export_sequence));

// A grant is strict, but its scope is a ContributionScope, which skips unknown members of its own.
JSON_RECORD_DEF(AdminGrant, json::Unknown::Refuse,
    JSON_F(grant_id),
    JSON_F(subject_id),
    JSON_F(organization_id),
    JSON_F(scope),
    JSON_F(capabilities),
    JSON_F(credential_digest),
    JSON_F(enabled),
    JSON_F(revision),
    JSON_F(issued_by),
    JSON_F(issued_at),
    JSON_F(revoked_at),
    JSON_F(policy_reference),
    JSON_F(evidence_reference));

JSON_RECORD_DEF(AdminBootstrapPolicy, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(policy_id),
    JSON_F(revision),
    JSON_F(organization_id),
    JSON_F(enabled),
    JSON_F(native_adapter_id),
    JSON_F(native_method_class),
    JSON_F(initial_capabilities),
    JSON_F(policy_digest));

// The bootstrap request carries this record, and both skip unknown members. Parsing it proves
// nothing: bootstrap_admin still has the native verifier confirm the contents.
JSON_RECORD_DEF(NativeCredentialVerification, json::Unknown::Skip,
    JSON_F(subject),
    JSON_F(method_class),
    JSON_F(adapter_id),
    JSON_F(challenge),
    JSON_F(verified_at),
    JSON_F(verified));

JSON_RECORD_DEF(AdminAuthorityEvent, json::Unknown::Refuse,
    JSON_F(event_id),
    JSON_F(kind),
    JSON_F(actor_user_id),
    JSON_F(subject_user_id),
    JSON_F(grant_id),
    JSON_F(occurred_at),
    JSON_F(detail_digest));

JSON_RECORD_DEF(PersistedAdminSubjectBinding, json::Unknown::Refuse,
    JSON_F(native_subject_digest),
    JSON_F(user_id),
    JSON_F(organization_id),
    JSON_F(active),
    JSON_F(revision),
    JSON_F(created_at));

// Grants, bindings, events and the bootstrap policy nested here all refuse unknown members too, so
// the strictness runs through the parts of the authority store, except for the scope inside a
// grant.
JSON_RECORD_DEF(PersistedAdminAuthorityStore, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(organization_id),
    JSON_F(bootstrap_state),
    JSON_F(policy),
    JSON_F(subject_bindings),
    JSON_F(grants),
    JSON_F(events),
    JSON_F(next_event_sequence),
    JSON_F(store_digest));

JSON_RECORD_DEF(AdminBootstrapRequest, json::Unknown::Skip,
    JSON_F(request_id),
    JSON_F(organization_id),
    JSON_F(verification),
    JSON_F(human_explicit_action));

// This and the bootstrap result below are answers built in memory from the authority store, not
// parts of it, and so they can gain members without changing the stored form.
JSON_RECORD_DEF(AdminAuthorityStatus, json::Unknown::Skip,
    JSON_F(bootstrap_state),
    JSON_F(organization_id),
    JSON_F(active_grant_count),
    JSON_F(active_user_ids),
    JSON_F(policy_reference),
    JSON_F(store_digest));

JSON_RECORD_DEF(AdminBootstrapResult, json::Unknown::Skip,
    JSON_F(bootstrap_state),
    JSON_F(user_id),
    JSON_F(grant),
    JSON_F(evidence_references),
    JSON_F(store_digest));

JSON_RECORD_DEF(ContributionSubjectProfile, json::Unknown::Skip,
    JSON_F(user_id),
    JSON_F(organization_id),
    JSON_F(current_department_id),
    JSON_F(current_team_id),
    JSON_F(display_name),
    JSON_F(sso_subject_ref),
    JSON_F(active));

// The one record with the DesktopRefuse setting. It is nested in ContributionQuery, whose own
// unknown members are skipped, so the two must be looked at together when the query's form
// changes.
JSON_RECORD_DEF(PolicyRef, json::Unknown::DesktopRefuse, JSON_F(policy_id), JSON_F(revision));

JSON_RECORD_DEF(ContributionQuery, json::Unknown::Skip,
    JSON_F(scope),
    JSON_F(evidence_references),
    JSON_F(policy),
    JSON_F(period),
    JSON_F(mode),
    JSON_F(include_display_name),
    JSON_F(include_sso_subject));

// The struct's events are left out of this list on purpose of its form: a set read back from JSON
// has its counts and record ids but an empty event list.
JSON_RECORD_DEF(EvidenceSet, json::Unknown::Skip,
    JSON_F(evidence_set_id),
    JSON_F(evidence_set_digest),
    JSON_F(supplied_reference_count),
    JSON_F(resolved_event_count),
    JSON_F(selected_event_count),
    JSON_F(deduplicated_event_count),
    JSON_F(denied_event_count),
    JSON_F(invalidated_event_count),
    JSON_F(selected_record_ids));

JSON_RECORD_DEF(ContributionProjectionRow, json::Unknown::Skip,
    JSON_F(user_id),
    JSON_F(organization_id),
    JSON_F(current_department_id),
    JSON_F(current_team_id),
    JSON_F(display_name),
    JSON_F(sso_subject_ref),
    JSON_F(active),
    JSON_F(raw_metrics),
    JSON_F(weighted_scores_milli),
    JSON_F(total_contribution_score_milli));

// The policy is written whole, not as an id and revision, so the weights behind the scores travel
// with the rows.
JSON_RECORD_DEF(ContributionProjection, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(projection_id),
    JSON_F(projection_digest),
    JSON_F(period),
    JSON_F(scope),
    JSON_F(mode),
    JSON_F(policy),
    JSON_F(evidence_set),
    JSON_F(rows));

// The manifest names policy, evidence set and projection by id and digest instead of embedding
// them. The same names appear in the receipt below, where the two can be compared member by
// member.
JSON_RECORD_DEF(ContributionExportManifest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(csv_schema_version),
    JSON_F(export_id),
    JSON_F(projection_id),
    JSON_F(projection_digest),
    JSON_F(period),
    JSON_F(organization_scope),
    JSON_F(subject_count),
    JSON_F(row_count),
    JSON_F(evidence_set_id),
    JSON_F(evidence_set_digest),
    JSON_F(evidence_event_count),
    JSON_F(policy_id),
    JSON_F(policy_revision),
    JSON_F(policy_digest),
    JSON_F(generator_identity),
    JSON_F(generator_version),
    JSON_F(csv_filename),
    JSON_F(csv_sha256),
    JSON_F(csv_size),
    JSON_F(generated_at),
    JSON_F(requesting_admin),
    JSON_F(authorization_grant_id),
    JSON_F(authorization_grant_revision),
    JSON_F(provenance_receipt_ref),
    JSON_F(manifest_digest));

// Carries manifest_digest, while the manifest carries provenance_receipt_ref: the two documents
// point at each other, so a member renamed in one usually concerns the other.
JSON_RECORD_DEF(ContributionExportProvenanceReceipt, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(artifact_id),
    JSON_F(canonical_owner),
    JSON_F(evidence_profile),
    JSON_F(export_id),
    JSON_F(manifest_digest),
    JSON_F(csv_sha256),
    JSON_F(evidence_set_id),
    JSON_F(evidence_set_digest),
    JSON_F(policy_id),
    JSON_F(policy_revision),
    JSON_F(policy_digest),
    JSON_F(projection_id),
    JSON_F(projection_digest),
    JSON_F(period),
    JSON_F(organization_scope),
    JSON_F(generator_identity),
    JSON_F(generator_version),
    JSON_F(requesting_admin),
    JSON_F(authorization_grant_id),
    JSON_F(issued_at),
    JSON_F(claim_boundary),
    JSON_F(receipt_digest));

JSON_RECORD_DEF(ExportVerification, json::Unknown::Skip, JSON_F(status), JSON_F(reason_code), JSON_F(export_id));

// The same members as ExportIndexRecord without relative_directory, so a summary does not tell
// where the export lies on disk.
JSON_RECORD_DEF(ContributionExportSummary, json::Unknown::Skip,
    JSON_F(export_id),
    JSON_F(scope),
    JSON_F(requesting_admin),
    JSON_F(csv_sha256),
    JSON_F(manifest_digest),
    JSON_F(receipt_digest),
    JSON_F(generated_at));

}  // namespace contribution
