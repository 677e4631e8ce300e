// The connection check and the restore preview: both only look, and both
// answer with constants that say nothing was executed or changed.
#include <sys/stat.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ai_settings_runtime/checks.hpp"
#include "ai_settings_runtime/settings_commands.hpp"
#include "ai_settings_runtime/store.hpp"
#include "headless/domain/text_checks.hpp"

namespace ai_settings_runtime {

ai_settings::AiConnectionValidationResult validate_ai_connection(const ai_settings::AiConnectionValidationInput& input) {
    ai_settings::AiConnectionValidationResult out;
    out.identity_id = input.identity_id;
    out.connection_id = input.connection_id;
    out.observed_at = epoch_millis_text();
    std::string type(headless::domain::trim_unicode_whitespace(input.connection_type));
    for (char& c : type)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::optional<std::string> path;
    if (input.endpoint_reference) {
        const auto trimmed = headless::domain::trim_unicode_whitespace(*input.endpoint_reference);
        if (!trimmed.empty()) path = std::string(trimmed);
    }
    auto set = [&](const char* result, const char* reason) {
        out.result = result;
        out.reason = reason;
        return out;
    };
    const bool local = type == "app_bundle" || type == "mcp_config" || type == "local_tool" || type == "cli_executable";
    if (type == "manual" || type == "extension" || type == "api_endpoint" || type == "browser_web_app")
        return set("NOT_PERFORMED",
                   "This connection type requires a separate authorization or availability check. No network, "
                   "credential, or provider call was performed.");
    if (!path) return set("NOT_PERFORMED", "No local path is bound to this connection.");
    if (!local) return set("NOT_PERFORMED", "The connection type has no registered native validator.");
    struct stat st {};
    const bool exists = ::stat(path->c_str(), &st) == 0;
    if (type == "app_bundle") {
        out.path_observed = exists && S_ISDIR(st.st_mode);
        return out.path_observed ? set("PASS", "The application bundle directory exists.")
                                 : set("FAIL", "The application bundle directory was not observed.");
    }
    out.path_observed = exists && S_ISREG(st.st_mode);
    if (type == "mcp_config")
        return out.path_observed
                   ? set("PASS", "The local MCP configuration file exists; its contents were not treated as authorization.")
                   : set("FAIL", "The local MCP configuration file was not observed.");
    if (!out.path_observed) return set("FAIL", "The local executable was not observed.");
    if ((st.st_mode & 0111) == 0) return set("FAIL", "The local file exists but is not executable.");
    out.executable_observed = true;
    return set("PASS", "The local executable exists and has an executable permission bit.");
}

std::vector<std::string> user_registered_identity_ids(const json::Value& identities) {
    std::vector<std::string> ids;
    if (!identities.is_object()) return ids;
    // Members of a value object are kept in ascending key order already.
    for (const auto& m : identities.as_object()) {
        const json::Value* flag = m.value.get("user_registered");
        if (flag && flag->is_bool() && flag->as_bool()) ids.push_back(m.key);
    }
    return ids;
}

std::expected<ai_settings::AiSettingsRestorePreviewResult, std::string> preview_restore_defaults(
    const json::Value& current) {
    if (auto r = deny_secret_bearing_values(current); !r) return std::unexpected(r.error());
    ai_settings::AiSettingsRestorePreviewResult out;
    if (const json::Value* identities = current.get("ai_identities"))
        out.custom_identity_ids = user_registered_identity_ids(*identities);
    out.restore.restore_id = "restore-preview-" + epoch_millis_text();
    out.restore.custom_identity_count = out.custom_identity_ids.size();
    return out;
}

}  // namespace ai_settings_runtime
