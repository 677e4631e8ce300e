// Read-only checks of settings values; they report the first problem as a
// bare code and never say where it was, so no offending text is echoed.
#include "ai_settings_runtime/checks.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>

#include "headless/domain/text_checks.hpp"
#include "error/fail.hpp"
#include "headless/util/util.hpp"

namespace ai_settings_runtime {

namespace {

using headless::util::ascii_lower;
// Looked for anywhere inside a lowercased string, so they must be written in lower case
// themselves. The trailing "=" or "bearer " keeps plain mentions out: "set the api_key" passes,
// while "API_KEY=abc" is refused.
constexpr std::array<std::string_view, 6> SECRET_FRAGMENTS{"api_key=",      "access_token=",  "refresh_token=",
                                                           "oauth_token=",  "client_secret=", "authorization: bearer "};
// Compared with a whole lowercased member name, not a part of it: "Api_Key" matches,
// "api_key_hint" does not.
constexpr std::array<std::string_view, 10> SECRET_KEYS{"api_key",        "raw_token",       "oauth_token",
                                                       "private_key",    "access_token",    "refresh_token",
                                                       "client_secret",  "session_cookie",  "credential_json",
                                                       "authorization_header"};

using error::fail;
}  // namespace

// Walks the value depth first and stops at the first hit, handing the inner error up unchanged.
// Numbers, booleans and null carry no text and pass at once. The recursion goes as deep as the
// JSON is nested.
std::expected<void, std::string> deny_secret_bearing_values(const json::Value& value) {
    switch (value.kind()) {
    case json::Value::Kind::String: {
        const std::string lower = ascii_lower(value.as_string());
        for (auto fragment : SECRET_FRAGMENTS)
            if (lower.find(fragment) != std::string::npos) return fail("SECRET_BEARING_VALUE_DENIED");
        return {};
    }
    case json::Value::Kind::Array:
        for (const auto& e : value.as_array())
            if (auto r = deny_secret_bearing_values(e); !r) return r;
        return {};
    case json::Value::Kind::Object:
        for (const auto& m : value.as_object()) {
            const std::string key = ascii_lower(m.key);
            // A secret-named member may be present as null, which is how a caller can state that
            // it holds nothing. Other values are refused under such a name, even an empty string
            // or a number.
            if (!m.value.is_null() && std::find(SECRET_KEYS.begin(), SECRET_KEYS.end(), key) != SECRET_KEYS.end())
                return fail("SECRET_BEARING_FIELD_DENIED");
            // The name was harmless, but the value may still hold a secret string or a nested
            // object with a secret-named member.
            if (auto r = deny_secret_bearing_values(m.value); !r) return r;
        }
        return {};
    default:
        return {};
    }
}

namespace {

// U+0000–U+001F, U+007F and U+0080–U+009F (the last as C2 80 – C2 9F in UTF-8).
bool has_control_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        // char may be signed. Without the cast, bytes from 0x80 up could compare as negative, and
        // so below 0x20, and ordinary UTF-8 text would be refused.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < s.size()) {
            const auto n = static_cast<unsigned char>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9f) return true;
        }
    }
    return false;
}

}  // namespace

// Applies the length and control character limits to string values at any depth. Tabs and line
// breaks are below 0x20, so multi-line text is refused as well.
std::expected<void, std::string> validate_text_values(const json::Value& value) {
    switch (value.kind()) {
    case json::Value::Kind::String:
        // Counts bytes, not characters: 8192 bytes pass and 8193 fail, so 4097 two-byte characters
        // are already too long. Length comes first and spares a scan of oversized text.
        if (value.as_string().size() > 8192) return fail("SETTINGS_TEXT_VALUE_TOO_LONG");
        if (has_control_character(value.as_string())) return fail("SETTINGS_CONTROL_CHARACTER_DENIED");
        return {};
    case json::Value::Kind::Array:
        for (const auto& e : value.as_array())
            if (auto r = validate_text_values(e); !r) return r;
        return {};
    case json::Value::Kind::Object:
        for (const auto& m : value.as_object())
            if (auto r = validate_text_values(m.value); !r) return r;
        return {};
    default:
        return {};
    }
}

// Allows 1 to 160 ASCII letters, digits and the marks . _ : -, so "model:gpt-1.0" passes while "a
// b" and "a/b" fail. The explicit ranges keep the result independent of the locale.
bool is_valid_object_id(std::string_view id) {
    if (id.empty() || id.size() > 160) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == ':' || c == '-';
    });
}

namespace {

using headless::domain::is_blank;

using IdSet = std::set<std::string, std::less<>>;

// One id set per registry collection, at the index each_collection passes for it. The array size
// must match the number of calls there.
struct Collections {
    std::array<IdSet, 13> ids;
};

// Calls f once per collection with its index, its label and the list. The lists differ in element
// type, so f must be generic, such as a lambda with an auto parameter. The index picks the id set
// and the label becomes part of the error code, so changing either affects lookups or reported
// codes.
template <class F>
void each_collection(const ai_settings::AiSettingsObjectRegistry& r, F&& f) {
    f(0, "AI_IDENTITY", r.identities);
    f(1, "MODEL", r.models);
    f(2, "INFERENCE_ENGINE", r.inference_engines);
    f(3, "CONNECTION", r.connections);
    f(4, "RUNTIME_ROUTE", r.runtime_routes);
    f(5, "CAPABILITY", r.capabilities);
    f(6, "USAGE_POLICY", r.usage_policies);
    f(7, "VALIDATION", r.validations);
    f(8, "DISCOVERY_OBSERVATION", r.discovery_observations);
    f(9, "BINDING", r.bindings);
    f(10, "AUTHORIZATION_OBSERVATION", r.authorization_observations);
    f(11, "READINESS_OBSERVATION", r.readiness_observations);
    f(12, "EXECUTION_PROOF", r.execution_proofs);
}

// Returns an error code, or nothing when the id is good, and records a good id in seen. A blank id
// is tested first to get its own code, as is_valid_object_id would merely call it invalid. For
// MODEL the codes are MODEL_ID_REQUIRED, MODEL_ID_INVALID and DUPLICATE_MODEL_ID.
std::optional<std::string> check_id(std::string_view label, const std::string& id, IdSet& seen) {
    if (is_blank(id)) return std::string(label) + "_ID_REQUIRED";
    if (!is_valid_object_id(id)) return std::string(label) + "_ID_INVALID";
    if (!seen.insert(id).second) return "DUPLICATE_" + std::string(label) + "_ID";
    return std::nullopt;
}

bool in(const IdSet& set, const std::string& id) { return set.contains(id); }
// An unset reference is accepted; one that is set, even to an empty string, must be in the set.
bool in_opt(const IdSet& set, const std::optional<std::string>& id) { return !id || set.contains(*id); }

constexpr std::array<std::string_view, 6> IDENTITY_TYPES{"ai_app",     "ai_cli",          "local_tool",
                                                         "mcp_worker", "remote_provider", "manual_candidate"};
constexpr std::array<std::string_view, 8> CONNECTION_TYPES{"manual",       "extension",      "app_bundle",
                                                           "mcp_config",   "local_tool",     "api_endpoint",
                                                           "cli_executable", "browser_web_app"};
constexpr std::array<std::string_view, 4> POLICY_DECISIONS{"DENY", "ALLOW", "DISABLED", "REQUIRE_APPROVAL"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

}  // namespace

// Checks ids first, then names and type words, then references. All ids are gathered before a
// reference is followed, so the order of objects within the registry does not matter. The first
// problem found decides the code returned.
std::expected<void, std::string> validate_object_registry(const ai_settings::AiSettingsObjectRegistry& r) {
    Collections c;
    std::optional<std::string> error;
    each_collection(r, [&](std::size_t index, std::string_view label, const auto& list) {
        for (const auto& object : list) {
            // The return leaves the lambda, not validate_object_registry. each_collection still
            // visits the later lists, and this test keeps them from overwriting the first error.
            if (error) return;
            error = check_id(label, object.metadata.id, c.ids[index]);
        }
    });
    if (error) return std::unexpected(*error);
    // A second pass finds ids shared between collections. If an identity and a model are both "x",
    // the first pass accepts them, as their sets differ, and this one reports
    // DUPLICATE_GLOBAL_OBJECT_ID. Running it second lets a repeat within one collection keep its
    // more precise code.
    IdSet global;
    each_collection(r, [&](std::size_t, std::string_view, const auto& list) {
        for (const auto& object : list) {
            if (error) return;
            error = check_id("GLOBAL_OBJECT", object.metadata.id, global);
        }
    });
    if (error) return std::unexpected(*error);

    for (const auto& identity : r.identities) {
        const auto& name = identity.metadata.display_name;
        // The limit is 160 bytes, so a name in a non-Latin script reaches it with fewer
        // characters.
        if (is_blank(name) || name.size() > 160) return fail("AI_IDENTITY_DISPLAY_NAME_INVALID");
        if (!one_of(IDENTITY_TYPES, identity.identity_type)) return fail("AI_IDENTITY_TYPE_UNSUPPORTED");
    }
    for (const auto& connection : r.connections)
        if (!one_of(CONNECTION_TYPES, connection.connection_type)) return fail("AI_CONNECTION_TYPE_UNSUPPORTED");
    for (const auto& policy : r.usage_policies)
        if (!one_of(POLICY_DECISIONS, policy.decision)) return fail("AI_USAGE_POLICY_DECISION_UNKNOWN");

    // These indexes, and the bare ones used below, must agree with the numbers in each_collection;
    // a wrong one would look references up among objects of another kind.
    const IdSet& identities = c.ids[0];
    const IdSet& connections = c.ids[3];
    const IdSet& capabilities = c.ids[5];
    for (const auto& x : r.connections)
        if (!in(identities, x.target_identity_id)) return fail("DANGLING_CONNECTION_IDENTITY_REFERENCE");
    for (const auto& x : r.runtime_routes)
        if (!in(connections, x.connection_id)) return fail("DANGLING_ROUTE_CONNECTION_REFERENCE");
    for (const auto& x : r.capabilities)
        if (!in(identities, x.target_identity_id)) return fail("DANGLING_CAPABILITY_IDENTITY_REFERENCE");
    for (const auto& x : r.usage_policies)
        if (!in(identities, x.target_identity_id) || !in_opt(connections, x.connection_id) ||
            !in_opt(capabilities, x.capability_id))
            return fail("DANGLING_USAGE_POLICY_REFERENCE");
    for (const auto& x : r.validations) {
        bool found = false;
        // Indexes 0 to 6 are the identities through the usage policies. Since ids are unique
        // across collections by now, a hit can mean just one object.
        for (std::size_t i = 0; i <= 6 && !found; ++i) found = in(c.ids[i], x.target_object_id);
        if (!found) return fail("DANGLING_VALIDATION_TARGET_REFERENCE");
    }
    for (const auto& x : r.bindings) {
        bool ok = in(identities, x.ai_identity_id) && in_opt(c.ids[1], x.model_id) &&
                  in_opt(c.ids[2], x.inference_engine_id) && in_opt(connections, x.connection_id) &&
                  in_opt(c.ids[4], x.runtime_route_id);
        // Keeps an earlier failure: once ok is false, a later capability that resolves cannot turn
        // it true again.
        for (const auto& cap : x.capability_ids) ok = ok && in(capabilities, cap);
        ok = ok && in_opt(c.ids[6], x.usage_policy_id) && in_opt(c.ids[7], x.validation_record_id);
        if (!ok) return fail("DANGLING_BINDING_REFERENCE");
    }
    for (const auto& x : r.authorization_observations)
        if (!in(identities, x.target_identity_id)) return fail("DANGLING_AUTHORIZATION_IDENTITY_REFERENCE");
    for (const auto& x : r.readiness_observations)
        if (!in(identities, x.target_identity_id)) return fail("DANGLING_READINESS_IDENTITY_REFERENCE");
    for (const auto& x : r.execution_proofs)
        if (!in(identities, x.target_identity_id) || !in_opt(connections, x.connection_id))
            return fail("DANGLING_EXECUTION_PROOF_REFERENCE");
    // Reached when no check failed. An empty registry gets here too, as there is nothing in it to
    // refuse.
    return {};
}

}  // namespace ai_settings_runtime
