/*
 * Every page command here goes through one helper, run, which checks the schema id, then the
 * request's own precondition, then the configuration path, and calls the pack store only when all
 * three pass. A constant Family value supplies what differs between downloads and the derivative
 * lifecycle, and shapes both the results and the refusals. Failures become responses carrying a
 * code, so callers get the same response type on either path. No state is kept between calls.
 */
#include "tresmill_admin_runtime/sandbox_commands.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "tresmill/download_batch.hpp"
#include "tresmill/lifecycle.hpp"
#include "tresmill/store.hpp"

namespace tresmill_admin_runtime {

namespace fs = std::filesystem;

// The page's requests refuse members they do not name.
JSON_RECORD_DEF(DownloadCatalogRequest, json::Unknown::Refuse, JSON_F(schema_version));
JSON_RECORD_DEF(DownloadBatchTransport, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(human_explicit_action), JSON_F(selections));
JSON_RECORD_DEF(ThirdLifecycleQueryRequest, json::Unknown::Refuse, JSON_F(schema_version));
JSON_RECORD_DEF(CreateDerivativeTransport, json::Unknown::Refuse, JSON_F(schema_version), JSON_F(human_explicit_action));
JSON_RECORD_DEF(PublishDerivativeTransport, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(human_explicit_action), JSON_F(requested_scope));
// The member is spelled "export" in JSON, but export is a C++ keyword and cannot name a field, so
// the key is given apart from the field name.
JSON_RECORD_DEF(ThirdLifecycleContributionTransport, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(human_explicit_action), JSON_F(policy_revision),
    JSON_FK(export_requested, "export"));

namespace {

// Tells an unset variable from an unusable one: unset gives the `unset` code, while an empty
// value, a relative path, a missing file or a folder gives `invalid`. ::stat follows links, so a
// link to a regular file is accepted. The file is only looked at here; its content is left to the
// pack store.
std::expected<fs::path, std::string> config_path(const char* variable, const char* unset, const char* invalid) {
    const char* value = std::getenv(variable);
    if (!value) return std::unexpected(unset);
    fs::path path(value);
    struct stat st{};
    if (!path.is_absolute() || ::stat(value, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(invalid);
    return path;
}

// One command family: its schema id and the shape of its refusals.
struct Family {
    std::string_view schema;
    std::string_view schema_code;
    bool counted_refusal;  // downloads also say that nothing was executed or bound

    // Common to successes and refusals, so both carry the family's schema and the same owner. A
    // success has no code.
    TresmillNativeResponse answer(std::string status, std::string operation, json::Value data,
                                  std::optional<std::string> code) const {
        return TresmillNativeResponse{std::string(schema), std::move(status), std::string(CANONICAL_OWNER),
                                      std::move(operation), std::move(data), std::move(code)};
    }
    // The data of a refusal is never empty: it states authority_inferred as false, and for
    // downloads two zero counts as well. A lifecycle refusal carries only the first member.
    TresmillNativeResponse refuse(std::string status, std::string operation, std::string code) const {
        json::Object o;
        o.insert_or_assign("authority_inferred", json::Value(false));
        if (counted_refusal) {
            o.insert_or_assign("execution_authority_count", json::Value(std::uint64_t{0}));
            o.insert_or_assign("work_binding_event_count", json::Value(std::uint64_t{0}));
        }
        return answer(std::move(status), std::move(operation), json::Value(std::move(o)), std::move(code));
    }
    // The pack store's result, or its error code's name; what the store said
    // after it (the file and the way on) goes to standard error.
    template <class T>
    TresmillNativeResponse result(std::string status, std::string operation,
                                  const tresmill::TresmillResult<T>& r) const {
        if (!r) {
            // Has to come before the return below, which moves `operation` away.
            tresmill::diagnose_refusal(operation, r.error());
            return refuse("DENIED", std::move(operation), std::string(tresmill::code_name(r.error().code)));
        }
        auto value = json::to_value(*r);
        return answer(std::move(status), std::move(operation), value ? std::move(*value) : json::Value(json::Object{}),
                      std::nullopt);
    }
};

// run compares addresses to tell the families apart, so these two objects must be passed
// themselves; a copy of DOWNLOAD would be given the lifecycle configuration.
constexpr Family DOWNLOAD{DOWNLOAD_NATIVE_SCHEMA, "TRESMILL_DOWNLOAD_NATIVE_SCHEMA_UNSUPPORTED", true};
constexpr Family LIFECYCLE{THIRD_LIFECYCLE_NATIVE_SCHEMA, "TRESMILL_THIRD_LIFECYCLE_NATIVE_SCHEMA_UNSUPPORTED", false};

// Runs `body` with the configuration path once the request's own checks passed.
template <class Body>
TresmillNativeResponse run(const Family& f, std::string_view schema, const char* operation,
                           std::optional<std::string> action_code, Body body) {
    // The order decides which code the page sees when several things are wrong: a batch with a
    // foreign schema and no explicit action is refused for its schema. The action code was worked
    // out by the caller beforehand, but counts only from here on.
    if (schema != f.schema) return f.refuse("DENIED", operation, std::string(f.schema_code));
    if (action_code) return f.refuse("DENIED", operation, std::move(*action_code));
    auto path = &f == &DOWNLOAD ? download_sandbox_config_path() : third_lifecycle_sandbox_config_path();
    // Both codes of config_path arrive under NOT_CONFIGURED, so a path that is set but unusable is
    // told from an unset one by the code alone.
    if (!path) return f.refuse("NOT_CONFIGURED", operation, std::move(path.error()));
    return body(*path);
}

// Turns a condition that must hold into the refusal code run expects: nothing when it holds, the
// code when it does not.
std::optional<std::string> unless(bool ok, const char* code) {
    return ok ? std::nullopt : std::optional<std::string>(code);
}

}  // namespace

std::expected<fs::path, std::string> download_sandbox_config_path() {
    return config_path("VANDR_TRESMILL_DOWNLOAD_SANDBOX_CONFIG", "TRESMILL_DOWNLOAD_SANDBOX_NOT_CONFIGURED",
                       "TRESMILL_DOWNLOAD_SANDBOX_CONFIG_INVALID");
}

std::expected<fs::path, std::string> third_lifecycle_sandbox_config_path() {
    return config_path("VANDR_TRESMILL_THIRD_LIFECYCLE_SANDBOX_CONFIG",
                       "TRESMILL_THIRD_LIFECYCLE_SANDBOX_NOT_CONFIGURED",
                       "TRESMILL_THIRD_LIFECYCLE_SANDBOX_CONFIG_INVALID");
}

TresmillNativeResponse download_catalog(const DownloadCatalogRequest& r) {
    return run(DOWNLOAD, r.schema_version, "CATALOG", std::nullopt, [](const fs::path& p) {
        return DOWNLOAD.result("AVAILABLE", "CATALOG", tresmill::tresmill_download_catalog_from_sandbox_config(p));
    });
}

TresmillNativeResponse download_batch(const DownloadBatchTransport& r) {
    auto action = unless(r.human_explicit_action, "TRESMILL_DOWNLOAD_EXPLICIT_ACTION_REQUIRED");
    // A batch takes 1 to 32 selections. The count is judged only once the explicit action is
    // given: 33 selections without it are refused for the missing action, with it for the count.
    if (!action && (r.selections.empty() || r.selections.size() > 32))
        action = "TRESMILL_DOWNLOAD_SELECTION_CARDINALITY_INVALID";
    // The lambda may hold `r` by reference because run calls it before returning and never stores
    // it.
    return run(DOWNLOAD, r.schema_version, "DOWNLOAD_BATCH", std::move(action), [&](const fs::path& p) {
        return DOWNLOAD.result("COMPLETED", "DOWNLOAD_BATCH",
                               tresmill::tresmill_download_batch_from_sandbox_config(p, r.selections));
    });
}

TresmillNativeResponse third_lifecycle_projection(const ThirdLifecycleQueryRequest& r) {
    return run(LIFECYCLE, r.schema_version, "PROJECT", std::nullopt, [](const fs::path& p) {
        return LIFECYCLE.result("AVAILABLE", "PROJECT", tresmill::tresmill_third_lifecycle_projection_from_sandbox_config(p));
    });
}

TresmillNativeResponse create_derivative(const CreateDerivativeTransport& r) {
    return run(LIFECYCLE, r.schema_version, "CREATE_DERIVATIVE",
               unless(r.human_explicit_action, "TRESMILL_DERIVATIVE_EXPLICIT_ACTION_REQUIRED"), [](const fs::path& p) {
                   return LIFECYCLE.result("COMPLETED", "CREATE_DERIVATIVE",
                                           tresmill::tresmill_create_derivative_from_sandbox_config(p));
               });
}

TresmillNativeResponse publish_derivative(const PublishDerivativeTransport& r) {
    return run(LIFECYCLE, r.schema_version, "PUBLISH_DERIVATIVE",
               unless(r.human_explicit_action, "TRESMILL_DERIVATIVE_PUBLICATION_EXPLICIT_ACTION_REQUIRED"),
               [&](const fs::path& p) {
                   // The status depends on the outcome, so the store is called before result()
                   // rather than inside its arguments.
                   auto outcome = tresmill::tresmill_publish_derivative_from_sandbox_config(p, r.requested_scope);
                   // A refusal by policy is an answer, not a failure.
                   std::string status = !outcome ? "DENIED"
                                        : outcome->decision.status == tresmill::DerivativePublicationStatus::Denied
                                            ? "DENIED"
                                        : !outcome->distribution ? "AUTHORIZED"
                                                                 : "COMPLETED";
                   // A denial by policy goes out as DENIED with the full outcome as data and no
                   // code, whereas a failed call gets the refusal data and a code. That difference
                   // lets a reader tell the two apart. An allowed decision without a distribution
                   // is AUTHORIZED, with one COMPLETED.
                   return LIFECYCLE.result(std::move(status), "PUBLISH_DERIVATIVE", outcome);
               });
}

TresmillNativeResponse third_lifecycle_contribution(const ThirdLifecycleContributionTransport& r) {
    // Only an export needs the explicit action. With export_requested false the request passes
    // whatever human_explicit_action says; with it true and the action false it is refused before
    // the configuration is looked for.
    return run(LIFECYCLE, r.schema_version, "CONTRIBUTION_CORRELATION",
               unless(!r.export_requested || r.human_explicit_action,
                      "TRESMILL_CONTRIBUTION_EXPORT_EXPLICIT_ACTION_REQUIRED"),
               [&](const fs::path& p) {
                   // The status named here holds only for success; result() replaces it with
                   // DENIED when the store reports an error.
                   return LIFECYCLE.result(r.export_requested ? "EXPORTED" : "PROJECTED", "CONTRIBUTION_CORRELATION",
                                           tresmill::tresmill_third_lifecycle_contribution_from_sandbox_config(
                                               p, r.policy_revision, r.export_requested));
               });
}

}  // namespace tresmill_admin_runtime
