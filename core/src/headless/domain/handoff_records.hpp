// Agent hand-off envelope and its parts; every one refuses unknown members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/registry/records.hpp"

namespace headless::domain {

// Points at an intent by id and schema version, and carries a digest of its input as text; the
// intent itself is not embedded.
struct AgentHandoffIntentReference {
    std::string intent_id;
    std::string intent_schema_version;
    std::string input_digest;
};
JSON_RECORD(AgentHandoffIntentReference);

struct AgentHandoffAuthorityReference {
    std::string canonical_owner;
    std::string authority_decision_id;
    std::string policy_decision_id;
    std::string approval_id;
};
JSON_RECORD(AgentHandoffAuthorityReference);

struct AgentHandoffScope {
    std::string summary;
    std::string scope_digest;
};
JSON_RECORD(AgentHandoffScope);

// Carries the ids that tie a hand-off to one execution, together with two independent permissions.
// Both flags start false, so a default-built constraint neither allows direct execution nor asks
// for a human transfer; set both on purpose.
struct AgentHandoffExecutionConstraint {
    std::string admission_id;
    // Not the same member as binding_id in AgentHandoffRuntimeReference; the return envelope
    // repeats both, so keep them apart when copying.
    std::string runtime_binding_id;
    std::string execution_id;
    std::string correlation_id;
    bool direct_execution_allowed = {};
    bool human_transfer_required = {};
};
JSON_RECORD(AgentHandoffExecutionConstraint);

struct AgentHandoffRuntimeReference {
    std::string runtime_definition_id;
    // An enum from the registry namespace, which is why this header includes the registry records;
    // value-initialised until set.
    headless::registry::HeadlessRuntimeType runtime_type{};
    std::string provider_id;
    std::string binding_id;
    std::string adapter_id;
    std::string adapter_version;
};
JSON_RECORD(AgentHandoffRuntimeReference);

// All three flags start false, so a requirement that was never filled in demands nothing and
// permits no promotion.
struct AgentHandoffEvidenceRequirement {
    bool validation_required = {};
    bool evidence_required = {};
    std::string evidence_owner;
    std::string receipt_owner;
    bool canonical_promotion_allowed = {};
};
JSON_RECORD(AgentHandoffEvidenceRequirement);

struct AgentHandoffExpectedOutput {
    std::string artifact_type;
    std::string return_contract_id;
};
JSON_RECORD(AgentHandoffExpectedOutput);

// Holds its parts by value, so copying an envelope copies the whole packet and no part can be
// null. The part types must be complete before this point, which fixes their order in the header.
struct AgentHandoffEnvelope {
    std::string schema_version;
    std::string work_id;
    AgentHandoffIntentReference intent_reference;
    AgentHandoffScope scope;
    AgentHandoffExecutionConstraint execution_constraint;
    AgentHandoffRuntimeReference runtime_reference;
    AgentHandoffAuthorityReference authority_reference;
    std::string allowed_action;
    AgentHandoffExpectedOutput expected_output;
    AgentHandoffEvidenceRequirement evidence_requirement;
    // Plain text that does not follow later edits: after changing any member the digest covers,
    // the caller has to recompute it.
    std::string packet_digest;
};
JSON_RECORD(AgentHandoffEnvelope);

// Flattens the ids that the outgoing envelope nests: intent_id comes from intent_reference,
// execution_id, correlation_id and runtime_binding_id from execution_constraint, and
// runtime_definition_id and binding_id from runtime_reference. The struct does not compare the two
// envelopes, so matching a return to its packet is up to the code that receives it.
struct AgentHandoffReturnEnvelope {
    std::string schema_version;
    std::string packet_digest;
    std::string work_id;
    std::string intent_id;
    std::string execution_id;
    std::string runtime_definition_id;
    std::string runtime_binding_id;
    std::string binding_id;
    std::string correlation_id;
    // Free text, not an enum, so reading the record does not limit it to a known set of values.
    std::string status;
    std::optional<std::string> artifact_reference;
    std::optional<std::string> artifact_type;
    std::optional<std::string> result_text;
    std::optional<std::string> result_digest;
    std::optional<std::string> provider_request_reference;
    // Any JSON shape fits here, so check the kind of value before reaching into it.
    json::Value provider_metadata;
    json::Value usage_metadata;
    // Not optional, unlike latency_ms in ExecutorCallLedger: 0 is also the default and cannot
    // signal that nothing was measured.
    std::uint64_t latency_ms = {};
    std::optional<std::string> error_code;
    std::string completed_at;
    bool credential_values_recorded = {};
    std::string return_digest;
};
JSON_RECORD(AgentHandoffReturnEnvelope);

}  // namespace headless::domain
