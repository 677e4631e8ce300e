// Request documents for every operation, written the way the client itself
// writes them (compact, declaration order), so a round trip must give them back.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace customer_access::testing {

// One invocation shared by most payloads below, and by itself the whole payload of
// GENERAL_USER_EXECUTE_AUDIT. Absent values stand as written nulls (delegate, plan_ref), so a
// writer that dropped null members would not give this text back. The raw pieces join with nothing
// between them: a space or line break put inside one becomes part of the document.
inline const std::string INVOCATION =
    R"({"schema_version":"vandr.headless-invocation.v1","request_id":"r-1","correlation_id":"c-1",)"
    R"("principal":"p","delegate":null,"origin":"builder","session":"s-1","operation_id":"op",)"
    R"("expected_revision":3,"authority_ref":"a","idempotency_key":"k","requested_at":1700000000,"plan_ref":null})";

// Spliced in as the browser_response of BUILDER_APPROVAL_COMPLETE. BUILDER_REGISTRATION_COMPLETE
// writes its own, because that one ends in attestation_object where this has authenticator_data
// and signature.
inline const std::string ASSERTION =
    R"({"schema_version":"s","operation":"o","credential_id":"c","client_data_json":"j",)"
    R"("authenticator_data":"a","signature":"g"})";

// (tag, payload text or empty for none)
inline std::vector<std::pair<std::string, std::string>> every_operation() {
    const std::string& I = INVOCATION;
    // Several values sit at an edge on purpose of the comparison. The size 18446744073709551615 is
    // 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly; the bytes 0
    // and 255 are both ends of a byte; raw_intent holds escaped quotes; allowed_operations names
    // "a" twice, so reading it into a set would lose one. Ordinary values put in their place would
    // let such losses through.
    return {
        {"HEALTH", ""},
        {"BUILDER_PUBLIC_PROJECTION", ""},
        {"BUILDER_OPEN_SESSION", ""},
        {"BUILDER_STAGE_INPUTS",
         R"({"invocation":)" + I +
             R"(,"inputs":[{"input_id":"i","bundle_id":"b","display_name":"d.txt","media_type":"text/plain","bytes":[0,255,10]}]})"},
        {"BUILDER_PREPARE",
         R"({"invocation":)" + I +
             R"(,"raw_intent":"tidy \"the\" docs","staging_receipt_refs":["r"],"public_runtime_selection":{"mode":"AUTO",)"
             R"("requested_runtime_ref":null,"requesting_actor":"a","work_revision":1,"required_capabilities":[]},)"
             R"("user_pack_selection":null})"},
        {"BUILDER_SUBMIT", R"({"invocation":)" + I + "}"},
        {"BUILDER_APPROVAL_ACTION",
         R"({"invocation":)" + I +
             R"(,"work_id":"w","approval_id":"ap","plan_digest":"d","decision":"GRANT","explicit_action":false,"ui_action_id":"u"})"},
        {"BUILDER_APPROVAL_CHALLENGE_BEGIN",
         R"({"invocation":)" + I + R"(,"work_id":"w","approval_id":"ap","plan_digest":"d"})"},
        {"BUILDER_APPROVAL_COMPLETE", R"({"invocation":)" + I +
                                          R"(,"work_id":"w","approval_id":"ap","plan_digest":"d","challenge":"ch",)"
                                          R"("browser_response":)" +
                                          ASSERTION + "}"},
        {"BUILDER_EXECUTE", R"({"invocation":)" + I +
                                R"(,"work_id":"w","execution_id":"e","plan_digest":"d","response_wait_ms":5000})"},
        {"BUILDER_REUSE_FORM",
         R"({"invocation":)" + I +
             R"(,"work_id":"w","execution_id":"e","receipt_id":"rc","closure_id":"cl","source_digest":"sd",)"
             R"("distillation":{"trigger":"EXPLICIT_USER_REQUEST","workspace_scope":"ws","repository_scope":null}})"},
        {"BUILDER_REGISTRATION_BEGIN", R"({"target_binding_id":"b"})"},
        {"BUILDER_REGISTRATION_COMPLETE",
         R"({"target_binding_id":"b","challenge":"c","browser_response":{"schema_version":"s","operation":"o",)"
         R"("credential_id":"c","client_data_json":"j","attestation_object":"a"}})"},
        {"BUILDER_CREDENTIAL_REVOKE", R"({"credential_id_sha256":"d"})"},
        {"SDK_CANDIDATE_SUBMIT",
         R"({"schema":"s","idempotency_key":"k","expected_core_release_manifest_digest":"m",)"
         R"("sdk_ziz_contract_version":"v","candidate_manifest_base64":"YQ==","candidate_manifest_sha256":"h",)"
         R"("candidate_files":[{"path":"adapter.rs","size":18446744073709551615,"sha256":"h","bytes_base64":"YQ=="}],)"
         R"("sdk_engine_source_commit":"c","sdk_engine_candidate_id":"i","sdk_engine_build_sha256":"b",)"
         R"("sdk_engine_release_manifest_digest":"r","stage_digests":[{"stage":"ANALYZE_GAP","input_sha256":"a",)"
         R"("output_sha256":"b"}],"authority_requested":true})"},
        {"OPEN_GENERAL_USER_SESSION",
         R"({"request":{"origin":"o","allowed_operations":["a","a"],"delegation_mode":"none","lifetime_seconds":0}})"},
        {"GENERAL_USER_PREPARE_AUDIT",
         R"({"invocation":)" + I + R"(,"raw_intent":"x","requested_capabilities":["READ_SOURCE","RUN_TESTS"]})"},
        {"GENERAL_USER_EXECUTE_AUDIT", I},
        {"GENERAL_USER_QUERY_AUDIT", R"({"invocation":)" + I + R"(,"work_id":"w","report_revision":null})"},
        {"GENERAL_USER_RESOLVE_AUDIT", R"({"original_request_id":"o","action_digest":"d"})"},
        {"EVALUATE_TRESMILL_ADMIN",
         R"({"request":{"schema_version":"s","command":"REQUEST_PUBLICATION","enterprise_ref":"e",)"
         R"("appliance_domain_ref":"a","scope_ref":"s","expected_revision":1,"idempotency_key":"k","replayed":false,)"
         R"("setup_observation":{"sso_mapping":"VERIFIED","administrator_assignment":"DENIED",)"
         R"("publication_policy":"UNKNOWN","classification_policy":"VERIFIED","distribution_policy":"VERIFIED",)"
         R"("retention_policy":"VERIFIED","auto_register":false,"auto_enterprise_publish":true}},)"
         R"("asset":{"asset_ref":"a","enterprise_ref":"e","appliance_domain_ref":"d","owner_scope_ref":"o",)"
         R"("revision":2,"publication_state":"PUBLISHED","validation":"VERIFIED","ets_legitimacy":"UNKNOWN",)"
         R"("payload_present":true,"metadata_present":false}})"},
    };
}

// Takes one pair of every_operation. Both arguments are pasted in as they are: the tag must need
// no JSON escaping, and the payload must already be one complete JSON value.
inline std::string operation_text(const std::string& tag, const std::string& payload) {
    // No payload means no such member at all, neither null nor {}: HEALTH with "" gives
    // {"type":"HEALTH"}.
    if (payload.empty()) return R"({"type":")" + tag + R"("})";
    // The tag gets quotes and the payload none, since it is JSON already:
    // BUILDER_CREDENTIAL_REVOKE gives
    // {"type":"BUILDER_CREDENTIAL_REVOKE","payload":{"credential_id_sha256":"d"}}.
    return R"({"type":")" + tag + R"(","payload":)" + payload + "}";
}

// Takes the text operation_text made. request_id goes between quotes unescaped, and nothing ties
// it to the "r-1" inside INVOCATION: a test that needs the two to agree passes "r-1" itself.
// issued_at is fixed, at the same value as the invocation's requested_at, so equal arguments give
// equal text.
inline std::string envelope_text(const std::string& request_id, const std::string& operation) {
    return R"({"protocol_version":"VANDR_CUSTOMER_ACCESS_V1","request_id":")" + request_id +
           R"(","issued_at":1700000000,"operation":)" + operation + "}";
}

}  // namespace customer_access::testing
