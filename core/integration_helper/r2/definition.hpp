// The onboarding draft and its pieces (definition, mapping, sandbox fixture),
// the request that carries it, and the built-in onboarding policy they are
// compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "integration_helper/r2/machine_request.hpp"
#include "integration_helper/r2/protocol.hpp"
#include "integration_helper/r2/vocabulary.hpp"

namespace integration_helper::r2 {

#define IH_R2_SOURCE_CLASS(X) X(Official, "OFFICIAL") X(Customer, "CUSTOMER") X(ThirdParty, "THIRD_PARTY")
JSON_ENUM(SourceClass, IH_R2_SOURCE_CLASS)
#define IH_R2_TRANSFORM(X) X(Identity, "IDENTITY") X(StringToInteger, "STRING_TO_INTEGER")
JSON_ENUM(Transform, IH_R2_TRANSFORM)

using r2_input::PrimitiveType;

struct CredentialRequirement {
    std::string reference_id;
    std::string source_class;
};
JSON_RECORD(CredentialRequirement);

struct FieldMapping {
    std::string source;
    std::string target;
    Transform transform = Transform::Identity;
};
JSON_RECORD(FieldMapping);

struct IntegrationDefinition {
    std::string integration_id;
    std::uint64_t revision = 0;
    std::string source_system;
    SourceClass source_class = SourceClass::Official;
    std::string integration_type;
    std::string capability_id;
    std::string contract_id;
    std::string contract_revision;
    std::string adapter_id;
    std::string adapter_revision;
    std::string operation_id;
    std::vector<CredentialRequirement> credential_requirements;
    std::string data_boundary;
    std::string execution_boundary;
};
JSON_RECORD(IntegrationDefinition);

struct IntegrationMapping {
    std::string mapping_id;
    std::uint64_t revision = 0;
    std::string source_schema_digest;
    std::string target_contract_revision;
    std::vector<FieldMapping> field_mappings;
    std::set<std::string> optional_unmapped_fields;
};
JSON_RECORD(IntegrationMapping);

struct SandboxFixture {
    std::string scope;
    bool implemented = false;
    Status observation_status = Status::NotTested;
    std::string action;
    std::set<std::string> granted_permissions;
    std::string data_boundary;
    std::set<std::string> evidence_capabilities;
    StrictMap<json::Value> response;
};
JSON_RECORD(SandboxFixture);

struct Draft {
    IntegrationDefinition definition;
    r2_input::ProtocolDocument source;
    IntegrationMapping mapping;
    SandboxFixture fixture;
};
JSON_RECORD(Draft);

// The machine request with its draft read whole and strictly.
struct OnboardingRequest {
    std::string request_id;
    std::string correlation_id;
    Draft draft;
};
JSON_RECORD(OnboardingRequest);

struct Contract {
    std::string contract_id;
    std::string revision;
    std::string capability_id;
    std::string integration_type;
    std::string action;
    std::set<std::string> required_permissions;
    std::map<std::string, PrimitiveType> output_fields;
    std::vector<std::string> optional_output_fields;
};
JSON_RECORD(Contract);

struct Adapter {
    std::string adapter_id;
    std::string revision;
    std::string protocol_id;
    std::string protocol_revision;
};
JSON_RECORD(Adapter);

struct Policy {
    std::string schema_version;
    std::string canonical_owner;
    std::string scope;
    std::string registration_approval_scope;
    std::string lifecycle_approval_scope;
    std::vector<Contract> contracts;
    std::vector<Adapter> adapters;
    std::vector<Transform> transforms;
    std::set<std::string> required_evidence;
    std::string failure_semantics;
    std::string offline_behavior;
    std::string execution_boundary;
    std::string data_boundary;
    std::string revocation_contract;
    std::string retirement_contract;
    std::string unsupported_protocols;
};
JSON_RECORD(Policy);

namespace policy {
// The view of the enterprise binding document that picks out the onboarding policy.
struct Root {
    Policy integration_onboarding;
};
JSON_RECORD(Root);
}  // namespace policy

// Strict reading of the whole request: the size limit first, then the draft
// with every piece; any refusal is (DENIED, INVALID_REQUEST).
R2Result<OnboardingRequest> read_onboarding_request(std::string_view bytes);
// The same reading, its refusal in the reader's words (the member and the
// rule it broke, with the line and column), which the envelope never carries.
std::expected<OnboardingRequest, std::string> read_onboarding_request_explained(std::string_view bytes);
// Why a request over `most_bytes` is refused, in the words every reader of
// a request uses (the helper's and the SDK engine's).
std::string request_too_long(std::size_t most_bytes);

}  // namespace integration_helper::r2
