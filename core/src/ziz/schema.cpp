/*
 * Answers whether a schema version is accepted, by looking it up in a registry held as JSON text.
 * The plain checks hand the compiled-in text to their _against twins, which parse it again on each
 * call and then test the version, so no parsed registry is shared or cached. Unreadable registries
 * and unlisted versions come back under one error code, told apart by message.
 */
#include "ziz/schema.hpp"

#include <utility>

#include "embedded/documents.hpp"

namespace ziz::schema {

JSON_RECORD_DEF(SchemaRegistry, json::Unknown::Skip, JSON_F(execution_plan_schema_versions),
                JSON_F(ipc_schema_versions), JSON_F(unknown_field_policy), JSON_F(missing_required_field_policy));

namespace {

std::unexpected<error::VandrError> schema_failure(std::string_view message) {
    return std::unexpected(error::VandrError::make(error::VandrErrorCode::IpcSchemaVersionMismatch, 2, message));
}

}  // namespace

std::expected<SchemaRegistry, error::VandrError> load_registry_from(std::string_view text) {
    auto registry = json::from_text<SchemaRegistry>(text, json::Nesting::ReadValues);
    // The parser's own error is dropped here; callers get the fixed message.
    if (!registry) return schema_failure("ZIZ schema registry is malformed");
    return std::move(*registry);
}

std::expected<SchemaRegistry, error::VandrError> load_registry() {
    return load_registry_from(embedded::ziz_schema_version_registry());
}

std::expected<void, error::VandrError> validate_ipc_schema_against(std::string_view registry_text,
                                                                   std::string_view version) {
    auto registry = load_registry_from(registry_text);
    if (!registry) return std::unexpected(std::move(registry.error()));
    // The set is keyed by std::string with the default ordering, which cannot look up a
    // string_view, so the version is copied. The two policy fields are not consulted for IPC.
    if (!registry->ipc_schema_versions.contains(std::string(version))) {
        return schema_failure("ZIZ IPC schema version is unsupported");
    }
    return {};
}

std::expected<void, error::VandrError> validate_execution_plan_schema_against(std::string_view registry_text,
                                                                              std::string_view version) {
    auto registry = load_registry_from(registry_text);
    if (!registry) return std::unexpected(std::move(registry.error()));
    // Both policies must read exactly REJECT before a listed version counts. A registry with
    // reject in lower case fails even a listed plan version, with the same message as an unlisted
    // one.
    if (registry->unknown_field_policy != "REJECT" || registry->missing_required_field_policy != "REJECT" ||
        !registry->execution_plan_schema_versions.contains(std::string(version))) {
        return schema_failure("execution plan schema version is unsupported");
    }
    return {};
}

std::expected<void, error::VandrError> validate_ipc_schema(std::string_view version) {
    return validate_ipc_schema_against(embedded::ziz_schema_version_registry(), version);
}

std::expected<void, error::VandrError> validate_execution_plan_schema(std::string_view version) {
    return validate_execution_plan_schema_against(embedded::ziz_schema_version_registry(), version);
}

}  // namespace ziz::schema
