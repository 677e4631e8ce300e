#include "headless/domain/digests.hpp"

#include "headless/util/util.hpp"

namespace headless::domain {

namespace {

// The payload's members but `pack_digest`, in the payload's order.
struct PayloadDigestInput {
    std::string schema_version;
    std::string pack_id;
    std::string pack_revision;
    std::string schema_revision;
    std::string enterprise_scope;
    std::vector<PackDomainBinding> domain_bindings;
    std::vector<PackWorkspaceBinding> workspace_bindings;
    RevisionedExecutionIntelligenceRef pattern_ref;
    RevisionedExecutionIntelligenceRef method_ref;
    RevisionedExecutionIntelligenceRef capsule_ref;
    std::vector<PackDependency> dependencies;
    std::vector<PackInstruction> instructions;
    std::vector<PackCapabilityRequirement> capability_requirements;
    PackInputContract input_contract;
    PackOutputContract output_contract;
    std::vector<std::string> validation_expectations;
    PackFailurePolicy failure_policy{};
};
JSON_RECORD(PayloadDigestInput);
JSON_RECORD_DEF(PayloadDigestInput, json::Unknown::Skip, JSON_F(schema_version), JSON_F(pack_id),
                JSON_F(pack_revision), JSON_F(schema_revision), JSON_F(enterprise_scope), JSON_F(domain_bindings),
                JSON_F(workspace_bindings), JSON_F(pattern_ref), JSON_F(method_ref), JSON_F(capsule_ref),
                JSON_F(dependencies), JSON_F(instructions), JSON_F(capability_requirements), JSON_F(input_contract),
                JSON_F(output_contract), JSON_F(validation_expectations), JSON_F(failure_policy));

template <class T>
std::expected<std::string, ControlPlaneError> compact_digest(const T& record) {
    auto text = json::to_compact(record);
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    return headless::util::sha256_prefixed(*text);
}

}  // namespace

std::expected<std::string, ControlPlaneError> executable_pack_payload_digest(
    const CanonicalExecutablePackPayload& p) {
    PayloadDigestInput in{p.schema_version,     p.pack_id,        p.pack_revision,
                          p.schema_revision,    p.enterprise_scope, p.domain_bindings,
                          p.workspace_bindings, p.pattern_ref,    p.method_ref,
                          p.capsule_ref,        p.dependencies,   p.instructions,
                          p.capability_requirements, p.input_contract, p.output_contract,
                          p.validation_expectations, p.failure_policy};
    return compact_digest(in);
}

std::expected<std::string, ControlPlaneError> closure_self_digest(const ClosureRecord& closure) {
    ClosureRecord copy = closure;
    copy.closure_digest.clear();
    return compact_digest(copy);
}

std::expected<std::string, ControlPlaneError> receipt_digest(const ReceiptRecord& receipt) {
    ReceiptRecord copy = receipt;
    copy.receipt_digest.clear();
    auto text = json::to_compact(copy);
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    return headless::util::sha256_hex(*text);
}

}  // namespace headless::domain
