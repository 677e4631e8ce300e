// The customer-access request: its envelope and the operation it carries,
// one of 21 tagged members, with nothing, one payload record or a small
// object of its own as payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "customer_access/builder_requests.hpp"
#include "headless/input_staging/requests.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/service/invocation/reuse_requests.hpp"
#include "headless/service/invocation/review_requests.hpp"
#include "headless/web_authn/registration.hpp"
#include "json/record.hpp"
#include "sdk_candidate/submission.hpp"
#include "tresmill_enterprise_admin/records.hpp"

namespace customer_access {

// A payload object of an operation's own: unknown members are skipped, and
// only an object is taken (no array form), refused as its struct variant.
template <class T>
struct StructVariantOps {
    static const json::RecordDesc& desc() { return json::RecordOps<T>::desc(); }
    static bool from_value(void* dst, json::Value&& v, json::Error& err);
    static bool from_text(void* dst, json::Reader& r);
    static constexpr json::KindOps ops{from_value, from_text, json::RecordOps<T>::write_text,
                                       json::RecordOps<T>::to_value, nullptr, desc};
};
// Refusals of a value that is no object, as the struct variant named by `d`.
bool struct_variant_refuse_value(const json::RecordDesc& d, const json::Value& v, json::Error& err);
// False (with the refusal) when an array stands next in the text.
bool struct_variant_not_array(const json::RecordDesc& d, json::Reader& r);
template <class T>
bool StructVariantOps<T>::from_value(void* dst, json::Value&& v, json::Error& err) {
    if (!v.is_object()) return struct_variant_refuse_value(desc(), v, err);
    return json::RecordOps<T>::from_value(dst, std::move(v), err);
}
template <class T>
bool StructVariantOps<T>::from_text(void* dst, json::Reader& r) {
    return struct_variant_not_array(desc(), r) && json::RecordOps<T>::from_text(dst, r);
}

#define CUSTOMER_ACCESS_STRUCT_VARIANT(T)                                      \
    const ::json::RecordDesc& json_record_desc(const T*);                     \
    inline const ::json::KindOps& json_ops(const T*) { return StructVariantOps<T>::ops; }

struct BuilderRegistrationBegin {
    std::string target_binding_id;
};
CUSTOMER_ACCESS_STRUCT_VARIANT(BuilderRegistrationBegin)

struct BuilderRegistrationComplete {
    std::string target_binding_id;
    std::string challenge;
    headless::web_authn::registration::BrowserRegistrationResponse browser_response;
};
CUSTOMER_ACCESS_STRUCT_VARIANT(BuilderRegistrationComplete)

struct BuilderCredentialRevoke {
    std::string credential_id_sha256;
};
CUSTOMER_ACCESS_STRUCT_VARIANT(BuilderCredentialRevoke)

struct OpenGeneralUserSession {
    headless::service::invocation::LocalSessionRequest request;
};
CUSTOMER_ACCESS_STRUCT_VARIANT(OpenGeneralUserSession)

struct GeneralUserResolveAudit {
    std::string original_request_id;
    std::string action_digest;
};
CUSTOMER_ACCESS_STRUCT_VARIANT(GeneralUserResolveAudit)

struct EvaluateTresmillAdmin {
    tresmill_enterprise_admin::AdminCommandRequest request;
    tresmill_enterprise_admin::GovernedAssetSnapshot asset;
};
CUSTOMER_ACCESS_STRUCT_VARIANT(EvaluateTresmillAdmin)

// Alternatives in declaration order; the three without payload are the
// three std::monostate alternatives.
struct CustomerAccessOperation {
    std::variant<std::monostate,                                    // HEALTH
                 std::monostate,                                    // BUILDER_PUBLIC_PROJECTION
                 std::monostate,                                    // BUILDER_OPEN_SESSION
                 headless::input_staging::LocalInputStageRequest,   // BUILDER_STAGE_INPUTS
                 BuilderPlanRequest,                                // BUILDER_PREPARE
                 headless::service::invocation::LocalWorkSubmitRequest,
                 BuilderApprovalActionRequest,
                 BuilderApprovalChallengeRequest,
                 BuilderApprovalCompleteRequest,
                 headless::service::invocation::LocalWorkExecuteRequest,
                 headless::service::invocation::LocalWorkReuseRequest,
                 BuilderRegistrationBegin,
                 BuilderRegistrationComplete,
                 BuilderCredentialRevoke,
                 sdk_candidate::SdkCandidateSubmissionV1,
                 OpenGeneralUserSession,
                 headless::service::invocation::LocalPlanRequest,
                 headless::service::invocation::HeadlessInvocation,
                 headless::service::invocation::LocalWorkQuery,
                 GeneralUserResolveAudit,
                 EvaluateTresmillAdmin>
        v;
};
JSON_TAGGED(CustomerAccessOperation);

// The operation of alternative I (its wire tag's position), built from its payload.
template <std::size_t I, class... P>
CustomerAccessOperation operation(P&&... payload) {
    return CustomerAccessOperation{decltype(CustomerAccessOperation::v)(std::in_place_index<I>, std::forward<P>(payload)...)};
}

// The wire tag of the operation held ("HEALTH", "SDK_CANDIDATE_SUBMIT", ...).
std::string_view operation_tag(const CustomerAccessOperation& op);

inline constexpr std::string_view CUSTOMER_ACCESS_PROTOCOL_VERSION = "VANDR_CUSTOMER_ACCESS_V1";

struct CustomerAccessEnvelope {
    std::string protocol_version;
    std::string request_id;
    std::uint64_t issued_at = 0;
    CustomerAccessOperation operation;
};
JSON_RECORD(CustomerAccessEnvelope);

}  // namespace customer_access
