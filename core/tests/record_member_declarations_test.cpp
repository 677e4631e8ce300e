// Members bound to their own record's declaration: the order each record
// declares and writes its members in, and the names an enumeration member
// takes, where other descriptions of the same record differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "appliance_admin/records.hpp"
#include "code_assistant/records.hpp"
#include "customer_access/operation.hpp"
#include "headless/domain/executor_records.hpp"
#include "headless/domain/reuse_records.hpp"
#include "portable_runtime/contracts.hpp"
#include "portable_runtime/records.hpp"
#include "record_test_support.hpp"
#include "runtime_truth/records.hpp"
#include "tresmill/lifecycle.hpp"
#include "tresmill/records.hpp"
#include "tresmill_admin_runtime/records.hpp"
#include "tresmill_enterprise_admin/records.hpp"
#include "vertex_admission/contracts.hpp"

namespace {

struct MemberOrderCase {
    std::string_view record;
    std::vector<std::string_view> declared;
    std::vector<std::string> written;
    std::vector<std::string> expected;
};

template <class T>
MemberOrderCase member_order(std::string_view record, std::vector<std::string> expected) {
    return {record, test_support::declared_keys<T>(), test_support::written_keys(test_support::compact(T{})),
            std::move(expected)};
}

// Each list is the record's own table: the array form reads its positions in
// this order and the writer emits its members in it.
TEST(RecordMemberDeclarations, MembersStandInTheOrderTheirRecordDeclares) {
    const MemberOrderCase cases[] = {
        member_order<runtime_truth::CanonicalRuntimeTruthSnapshot>(
            "CanonicalRuntimeTruthSnapshot", {"schema", "canonical_owner", "snapshot_revision", "snapshot_id",
                                              "snapshot_digest_sha256", "restored_at", "runtimes"}),
        member_order<headless::domain::ExecutorBinding>(
            "ExecutorBinding",
            {"executor_id", "executor_type", "provider_id", "connection_id", "project_id", "location", "model_id",
             "credential_reference", "capability_id", "input_digest", "policy_digest", "authority_id",
             "acceptance_authority", "authorized_provider_calls", "timeout_ms", "retry_limit", "cancellation_policy",
             "claim_boundary"}),
        member_order<headless::domain::DistillationRequest>("DistillationRequest",
                                                            {"trigger", "workspace_scope", "repository_scope"}),
        member_order<tresmill_admin_runtime::ManagementCommandTransport>(
            "ManagementCommandTransport", {"schema_version", "command", "enterprise_ref", "appliance_domain_ref",
                                           "scope_ref", "target_ref", "expected_revision", "idempotency_key"}),
        member_order<vertex_admission::VertexCallBudgetContract>(
            "VertexCallBudgetContract", {"budget_id", "authorized_calls", "native_projection_calls",
                                         "code_assistant_projection_calls", "shared_across_projections",
                                         "evidence_root_change_policy", "budget_rollover"}),
        member_order<code_assistant::ProviderCallBudget>(
            "ProviderCallBudget",
            {"schema", "projection_only", "canonical_owner", "authority_id", "budget_id", "provider_binding_id",
             "authorized_calls", "native_projection_calls", "code_assistant_projection_calls",
             "shared_across_projections", "evidence_root_change_policy", "budget_rollover", "consumption_source",
             "haa", "production_proof", "final_receipt"}),
        member_order<portable_runtime::BindingSelection>(
            "BindingSelection",
            {"selected_candidate_id", "confirmed_by_user", "identity_reference", "organization_reference",
             "project_reference", "location_reference", "model_reference", "credential_reference",
             "installation_identity", "installation_path_reference", "handoff_transport", "result_return_transport",
             "session_reference", "approval_reference"}),
        member_order<portable_runtime::ApprovalContract>(
            "ApprovalContract", {"approval_id", "approval_state", "runtime_definition_id", "binding_id",
                                 "capability_scope", "approved_by", "expires_at", "consumed"}),
        member_order<portable_runtime::BudgetReservation>(
            "BudgetReservation", {"budget_reservation_id", "runtime_definition_id", "binding_id", "unit",
                                  "authorized_units", "consumed_units"}),
        member_order<portable_runtime::PortableResultEnvelope>(
            "PortableResultEnvelope",
            {"execution_id", "runtime_definition_id", "binding_id", "adapter_id", "correlation_id", "status",
             "normalized_result", "provider_metadata", "usage", "latency_ms", "error_contract", "evidence_refs",
             "completed_at", "result_digest", "credential_values_recorded"}),
        member_order<portable_runtime::RuntimeCandidate>(
            "RuntimeCandidate",
            {"candidate_id", "runtime_definition_id", "candidate_identity", "installation_or_account_reference",
             "identity_reference", "organization_reference", "project_reference", "location_candidates",
             "model_candidates", "credential_reference_candidates", "capability_observations",
             "prerequisite_observations", "availability_state", "diagnostics", "ambiguity_axes"}),
        member_order<appliance_admin::AdminOperationRequest>(
            "AdminOperationRequest",
            {"schema_version", "request_id", "actor_id", "grant_id", "grant_revision", "organization_id",
             "appliance_id", "installation_id", "operation", "target", "expected_revision", "requested_change",
             "policy_scope", "requested_at"}),
        member_order<customer_access::CustomerAccessEnvelope>(
            "CustomerAccessEnvelope", {"protocol_version", "request_id", "issued_at", "operation"}),
        member_order<tresmill_enterprise_admin::GovernedAssetSnapshot>(
            "GovernedAssetSnapshot",
            {"asset_ref", "enterprise_ref", "appliance_domain_ref", "owner_scope_ref", "revision",
             "publication_state", "validation", "ets_legitimacy", "payload_present", "metadata_present"}),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.record));
        EXPECT_EQ(std::vector<std::string>(c.declared.begin(), c.declared.end()), c.expected);
        // The writer leaves out only members that are absent; the rest keep their places.
        std::vector<std::string> kept;
        for (const auto& key : c.expected)
            if (std::find(c.written.begin(), c.written.end(), key) != c.written.end()) kept.push_back(key);
        EXPECT_EQ(c.written, kept);
        EXPECT_GE(c.written.size(), c.expected.size() / 2);
    }
}

struct EnumerationMemberCase {
    std::string member;  // owned: most are joined from a record's name and a key
    std::function<std::string(std::string_view)> read_with;  // the record read with this member's value
    std::string names;                                        // the names the member takes, as refusals list them
};

template <class T>
std::function<std::string(std::string_view)> reading(std::string key) {
    return [key = std::move(key)](std::string_view value) {
        auto r = json::from_text<T>(test_support::edited(T{}, key, value));
        return r ? std::string("<ok>") : r.error().message;
    };
}

// An enumeration member takes the names of the type its own record declares
// for it: a name of a wider type with the same first names is refused.
TEST(RecordMemberDeclarations, EnumerationMembersTakeTheNamesOfTheirOwnType) {
    namespace ea = tresmill_enterprise_admin;
    const std::string three = "one of `VERIFIED`, `DENIED`, `UNKNOWN`";
    const std::string five = "one of `VERIFIED`, `DENIED`, `REVOKED`, `EXPIRED`, `UNKNOWN`";
    std::vector<EnumerationMemberCase> cases = {
        {"GovernedAssetSnapshot.validation", reading<ea::GovernedAssetSnapshot>("validation"), three},
        {"GovernedAssetSnapshot.ets_legitimacy", reading<ea::GovernedAssetSnapshot>("ets_legitimacy"), three},
    };
    for (const char* key : {"sso_mapping", "administrator_assignment", "publication_policy", "classification_policy",
                            "distribution_policy", "retention_policy"})
        cases.push_back({std::string("AdminSetupObservation.") + key, reading<ea::AdminSetupObservation>(key), three});
    for (const char* key : {"authentication_status", "enterprise_binding_status", "appliance_binding_status",
                            "membership_status", "service_identity_status", "runtime_binding_status",
                            "authority_status", "entitlement_status"})
        cases.push_back({std::string("AuthoritySnapshot.") + key, reading<tresmill::AuthoritySnapshot>(key), five});
    for (const char* key : {"authentication_status", "enterprise_binding_status", "appliance_binding_status",
                            "membership_status", "service_identity_status", "product_authority_status",
                            "runtime_binding_status", "authority_status", "operation_scope_status",
                            "entitlement_status"})
        cases.push_back(
            {std::string("OperationAdmissionRecord.") + key, reading<tresmill::OperationAdmissionRecord>(key), five});
    for (const char* key : {"identity_status", "membership_status", "admin_boundary_status",
                            "dependency_accessibility_status", "publication_policy_status"})
        cases.push_back({std::string("DerivativePublicationDecision.") + key,
                         reading<tresmill::DerivativePublicationDecision>(key), five});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(c.read_with(R"("verified")"), "unknown variant `verified`, expected " + c.names)
            << "the refusal lists the member's own names";
        for (const char* name : {"VERIFIED", "DENIED", "UNKNOWN"})
            EXPECT_EQ(c.read_with('"' + std::string(name) + '"'), "<ok>") << name;
        for (const char* name : {"REVOKED", "EXPIRED"}) {
            const std::string read = c.read_with('"' + std::string(name) + '"');
            if (c.names == five) EXPECT_EQ(read, "<ok>") << name;
            else EXPECT_TRUE(read.starts_with("unknown variant `" + std::string(name) + "`, expected " + three)) << read;
        }
    }
}

}  // namespace
