// The operation codec: the tagged form of the 21 operations and the envelope
// that carries one. It judges the form of a request, never its content.
#include "customer_access/operation.hpp"

#include <string_view>

#include "json/reader.hpp"

namespace customer_access {

namespace {
// Maps requests between JSON and the C++ variant. Payload structs that belong to an operation
// accept an object alone: StructVariantOps calls struct_variant_refuse_value when reading from a
// parsed value and struct_variant_not_array when reading from text, and both word their refusal
// through struct_variant_expected. The tag table and the alternatives of CustomerAccessOperation
// are matched by position, so both lists must keep the same order.
std::string struct_variant_expected(const json::RecordDesc& d) { return "struct " + std::string(d.name); }
}  // namespace

// Reached when the caller has already found that the value is no object. It always returns false,
// so the caller can return the result directly.
bool struct_variant_refuse_value(const json::RecordDesc& d, const json::Value& v, json::Error& err) {
    err.message = "invalid type: " + json::describe_value(v) + ", expected " + struct_variant_expected(d);
    return false;
}

// Looks at the next character without taking the value, so the record reader still finds its whole
// input when this returns true.
bool struct_variant_not_array(const json::RecordDesc& d, json::Reader& r) {
    if (r.skip_ws() == '[') return r.peek_invalid_type(struct_variant_expected(d));
    return true;
}

// Named as the messages name them: "struct variant CustomerAccessOperation::X".
#define STRUCT_VARIANT_DEF(T, ...) \
    JSON_RECORD_DEF_NAMED(T, "variant CustomerAccessOperation::" #T, json::Unknown::Skip, __VA_ARGS__)

// Unknown::Skip lets these payloads carry extra members, unlike the envelope below, which refuses
// them.
STRUCT_VARIANT_DEF(BuilderRegistrationBegin, JSON_F(target_binding_id))
STRUCT_VARIANT_DEF(BuilderRegistrationComplete, JSON_F(target_binding_id), JSON_F(challenge), JSON_F(browser_response))
STRUCT_VARIANT_DEF(BuilderCredentialRevoke, JSON_F(credential_id_sha256))
STRUCT_VARIANT_DEF(OpenGeneralUserSession, JSON_F(request))
STRUCT_VARIANT_DEF(GeneralUserResolveAudit, JSON_F(original_request_id), JSON_F(action_digest))
STRUCT_VARIANT_DEF(EvaluateTresmillAdmin, JSON_F(request), JSON_F(asset))

JSON_TAGGED_DEF(CustomerAccessOperation, v, json::Tagging::Adjacent, "type", "payload",
    JSON_VARIANT("HEALTH", "Health"),
    JSON_VARIANT("BUILDER_PUBLIC_PROJECTION", "BuilderPublicProjection"),
    JSON_VARIANT("BUILDER_OPEN_SESSION", "BuilderOpenSession"),
    JSON_VARIANT("BUILDER_STAGE_INPUTS", "BuilderStageInputs"),
    JSON_VARIANT("BUILDER_PREPARE", "BuilderPrepare"),
    JSON_VARIANT("BUILDER_SUBMIT", "BuilderSubmit"),
    JSON_VARIANT("BUILDER_APPROVAL_ACTION", "BuilderApprovalAction"),
    JSON_VARIANT("BUILDER_APPROVAL_CHALLENGE_BEGIN", "BuilderApprovalChallengeBegin"),
    JSON_VARIANT("BUILDER_APPROVAL_COMPLETE", "BuilderApprovalComplete"),
    JSON_VARIANT("BUILDER_EXECUTE", "BuilderExecute"),
    JSON_VARIANT("BUILDER_REUSE_FORM", "BuilderReuseForm"),
    JSON_VARIANT("BUILDER_REGISTRATION_BEGIN", "BuilderRegistrationBegin"),
    JSON_VARIANT("BUILDER_REGISTRATION_COMPLETE", "BuilderRegistrationComplete"),
    JSON_VARIANT("BUILDER_CREDENTIAL_REVOKE", "BuilderCredentialRevoke"),
    JSON_VARIANT("SDK_CANDIDATE_SUBMIT", "SdkCandidateSubmit"),
    JSON_VARIANT("OPEN_GENERAL_USER_SESSION", "OpenGeneralUserSession"),
    JSON_VARIANT("GENERAL_USER_PREPARE_AUDIT", "GeneralUserPrepareAudit"),
    JSON_VARIANT("GENERAL_USER_EXECUTE_AUDIT", "GeneralUserExecuteAudit"),
    JSON_VARIANT("GENERAL_USER_QUERY_AUDIT", "GeneralUserQueryAudit"),
    JSON_VARIANT("GENERAL_USER_RESOLVE_AUDIT", "GeneralUserResolveAudit"),
    JSON_VARIANT("EVALUATE_TRESMILL_ADMIN", "EvaluateTresmillAdmin"))

std::string_view operation_tag(const CustomerAccessOperation& op) {
    // The variant's index picks the row of the tag table. A LocalInputStageRequest is alternative
    // 3 and so yields the fourth tag, "BUILDER_STAGE_INPUTS"; inserting an alternative without its
    // tag at the same place would shift the names after it.
    return json_tagged_desc(&op).variants[op.v.index()].tag;
}

// The version is read as ordinary text here and is not compared with
// CUSTOMER_ACCESS_PROTOCOL_VERSION.
JSON_RECORD_DEF(CustomerAccessEnvelope, json::Unknown::Refuse,
    JSON_F(protocol_version),
    JSON_F(request_id),
    JSON_F(issued_at),
    JSON_F(operation));

}  // namespace customer_access
