// The settings store's envelope, the mutation record that each change of it
// leaves, the receipt of one write, and the arguments of the settings commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai_settings/objects.hpp"
#include "json/value.hpp"
#include "vertex_admission/contracts.hpp"

namespace ai_settings {

// Identifies the changed object by type and id and keeps digests from before and after the change,
// not the contents themselves.
struct SettingsMutationRecord {
    std::string mutation_id;
    std::string principal;
    std::string authority;
    std::string object_type;
    std::string object_id;
    std::string before_digest;
    std::string after_digest;
    std::string timestamp;
    std::string result;
    // Compares all nine strings, so two records of the same change with different timestamps are
    // unequal.
    friend bool operator==(const SettingsMutationRecord&, const SettingsMutationRecord&) = default;
};
JSON_RECORD(SettingsMutationRecord);

struct AiSettingsEnvelope {
    std::string schema_version;
    std::string store_id;
    std::uint64_t revision = 0;
    std::string updated_at;
    // Held as a raw JSON value, so settings members this code has no name for are kept and not
    // dropped, unlike unknown members of the typed records.
    json::Value settings;
    AiSettingsObjectRegistry objects;
    std::string content_digest_sha256;
    std::string migration_status;
    // Holds the latest change alone; an envelope by itself is not a history.
    std::optional<SettingsMutationRecord> last_mutation;
};
JSON_RECORD(AiSettingsEnvelope);

// after_digest and readback_digest are separate so that the content meant to be written can be
// compared with what was read back. The two flags start false and must be set once the replace and
// the sync have happened.
struct SettingsPersistenceRecord {
    std::string store_path;
    std::uint64_t revision = 0;
    std::string before_digest;
    std::string after_digest;
    std::string readback_digest;
    bool atomic_replace = false;
    bool durable_sync = false;
    std::string result;
};
JSON_RECORD(SettingsPersistenceRecord);

// The authority's seven object ids stand first, as its own members.
struct VertexSuccessorSettingsBinding {
    // In C++ the ids are reached through this member, while in JSON they appear without it.
    vertex_admission::VertexSettingsBindingContract ids;
    bool settings_enabled = false;
    std::string settings_validation_state;
    bool approval_consumed = false;
    bool provider_execution_observed = false;
    std::uint64_t revision = 0;
    std::string content_digest_sha256;
};
JSON_RECORD(VertexSuccessorSettingsBinding);

struct AiSettingsValidationLayer {
    std::string layer;
    std::string result;
    std::string reason;
};
JSON_RECORD(AiSettingsValidationLayer);

// `objects` may be left out: a first save on a fresh machine has none to send.
struct AiSettingsSaveInput {
    // Unset states no expectation, which differs from 0, an expectation that the store is at
    // revision zero.
    std::optional<std::uint64_t> expected_revision;
    json::Value settings;
    AiSettingsObjectRegistry objects;
    std::optional<std::string> principal;
};
JSON_RECORD(AiSettingsSaveInput);

// The same settings and objects as a save, without revision or principal, so a check needs
// neither.
struct AiSettingsValidationInput {
    json::Value settings;
    AiSettingsObjectRegistry objects;
};
JSON_RECORD(AiSettingsValidationInput);

struct AiConnectionValidationInput {
    std::string identity_id;
    std::string connection_id;
    std::string connection_type;
    std::optional<std::string> endpoint_reference;
};
JSON_RECORD(AiConnectionValidationInput);

// The three flags start false, so a partly filled input counts as not registered, not bound and
// not enabled. The request's workspace and the policy's workspace are separate optionals, so
// either can be absent and the two can be compared.
struct AiPolicyEvaluationInput {
    std::string identity_id;
    std::optional<std::string> connection_id;
    std::optional<std::string> capability_id;
    std::optional<std::string> workspace_id;
    std::optional<std::string> policy_workspace_id;
    std::optional<std::string> usage_policy_id;
    std::string principal;
    std::string authority;
    std::string data_scope;
    std::string execution_type;
    bool capability_registered = false;
    bool connection_bound = false;
    std::string authorization_state;
    bool enabled = false;
    std::string decision;
};
JSON_RECORD(AiPolicyEvaluationInput);

}  // namespace ai_settings
