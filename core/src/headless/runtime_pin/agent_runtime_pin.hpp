// The pin of an agent to a runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace headless::runtime_pin {

#define HEADLESS_RUNTIME_PIN_RUNTIME_PIN_BINDING_STATE_VARIANTS(X) \
    X(Pinned, "PINNED") \
    X(Active, "ACTIVE") \
    X(Updated, "UPDATED") \
    X(Released, "RELEASED") \
    X(Revoked, "REVOKED")
JSON_ENUM(RuntimePinBindingState, HEADLESS_RUNTIME_PIN_RUNTIME_PIN_BINDING_STATE_VARIANTS)

#define HEADLESS_RUNTIME_PIN_RUNTIME_PIN_AUTHORITY_SCOPE_VARIANTS(X) \
    X(ConstraintOnly, "CONSTRAINT_ONLY")
JSON_ENUM(RuntimePinAuthorityScope, HEADLESS_RUNTIME_PIN_RUNTIME_PIN_AUTHORITY_SCOPE_VARIANTS)

struct AgentRuntimePin {
    std::string schema_version;
    std::string agent_id;
    std::string runtime_id;
    std::string runtime_display_name;
    std::string provider;
    std::string capability;
    std::uint64_t revision = {};
    RuntimePinBindingState binding_state{};
    // Marked json::defaulted in the record definition, so a document without this member leaves
    // the pin at ConstraintOnly, the sole scope in the vocabulary.
    RuntimePinAuthorityScope authority_scope = RuntimePinAuthorityScope::ConstraintOnly;
    std::string policy_reference;
    std::string approved_by;
    // The other defaulted member. Its default is the empty string, so empty stands both for an
    // absent reference and for one written as empty text.
    std::string approval_evidence_reference;
    std::string created_at;
    std::string updated_at;
    // Plain text at this level; neither the record nor its JSON definition computes it or compares
    // it with the other members.
    std::string binding_digest;
};
JSON_RECORD(AgentRuntimePin);

}  // namespace headless::runtime_pin
