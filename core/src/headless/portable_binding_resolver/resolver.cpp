/*
 * Turns a stored, user-approved binding into the data an execution needs: an ExecutorBinding for
 * managed Vertex work, or a LocalModelBinding for a runtime on this machine. Each entry point
 * loads the store afresh and hands it to a resolver that picks one approved binding, checks its
 * state and identity, finds the discovery candidate it selected and compares the two. The first
 * failing check ends the call with a refusal, so later steps rely on earlier ones. No state is
 * kept between calls.
 */
#include "headless/portable_binding_resolver/resolver.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include "headless/domain/text_checks.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "platform/contract/private_files.hpp"
#include "portable_runtime/binding.hpp"
#include "portable_runtime/records.hpp"
#include "portable_runtime/store.hpp"

namespace headless::portable_binding_resolver {

namespace {

using domain::ControlPlaneError;
using domain::ExecutorBinding;
using portable_runtime::PortableRuntimeStore;
using portable_runtime::RuntimeCandidate;
using portable_runtime::UserApprovedBindingRecord;

template <class T>
using Result = std::expected<T, ControlPlaneError>;

// Joins the two as "CODE: message", so the part before the first colon tells refusals apart. The
// result converts to Result<T> whatever T is, which lets the helpers here return it directly.
std::unexpected<ControlPlaneError> refuse(std::string_view code, std::string_view message) {
    std::string detail(code);
    detail += ": ";
    detail += message;
    return std::unexpected(ControlPlaneError::security(std::move(detail)));
}

constexpr std::string_view STORE_INVALID = "PORTABLE_BINDING_STORE_INVALID";
constexpr std::string_view PROVIDER_MISMATCH = "PORTABLE_BINDING_PROVIDER_MISMATCH";
constexpr std::string_view IDENTITY_INVALID = "PORTABLE_BINDING_IDENTITY_INVALID";
constexpr std::string_view ENDPOINT_MISMATCH = "PORTABLE_BINDING_ENDPOINT_MISMATCH";

// The portable store spells the runtime with a hyphen, the registry with a dot.
constexpr std::string_view PORTABLE_VERTEX_ID = "vertex-ai";
constexpr std::string_view GENERATE_TEXT = "GENERATE_TEXT";
constexpr std::string_view POLICY_PREFIX = "vandr.vertex.composer-binding.v1";
// What discovery records for the runtime on the loopback interface.
constexpr std::string_view LOCAL_ENDPOINT_REFERENCE = "endpoint-ref://loopback/ollama-api";

// Works in a fixed order: absolute path, bounded private read, JSON parse, then restoration.
// Callers get what restoration returns, so none sees a store that merely parsed. A failed read has
// its own code; the other three failures share STORE_INVALID and differ in the message.
Result<PortableRuntimeStore> load_store(const std::filesystem::path& path) {
    if (!path.is_absolute()) return refuse(STORE_INVALID, "portable runtime store path must be absolute");
    auto bytes = platform::contract::read_private_file(path, platform::contract::MAX_STORE_DOCUMENT_BYTES);
    if (!bytes) return refuse("PORTABLE_BINDING_STORE_UNAVAILABLE", "portable runtime store is unavailable");
    auto store = json::from_bytes<PortableRuntimeStore>(*bytes, json::Nesting::ReadValues);
    if (!store) return refuse(STORE_INVALID, "portable runtime store is not valid JSON");
    auto restored = portable_runtime::restore_portable_runtime_store(std::move(*store));
    if (!restored) return refuse(STORE_INVALID, "portable runtime store failed canonical restoration validation");
    return std::move(*restored);
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::ranges::find(list, text) != list.end();
}

// The one binding the user approved for the runtime; several are refused,
// never chosen among.
Result<const UserApprovedBindingRecord*> approved_binding(const PortableRuntimeStore& store,
                                                          std::string_view runtime_id, std::string_view label) {
    // Points into store.bindings, so the store must outlive the result and its bindings must stay
    // unchanged while it is used.
    const UserApprovedBindingRecord* found = nullptr;
    // The scan goes on after a first match, because ambiguity shows only when a second one turns
    // up. Two approved records for one runtime are refused even when they are identical.
    for (const auto& b : store.bindings) {
        if (b.runtime_definition_id != runtime_id || b.binding_state != "BOUND" ||
            b.policy_state != "USER_APPROVED_BINDING")
            continue;
        if (found)
            return refuse("PORTABLE_BINDING_AMBIGUOUS",
                          "more than one user-approved " + std::string(label) + " portable binding is available");
        found = &b;
    }
    if (!found)
        return refuse("PORTABLE_BINDING_UNKNOWN",
                      "no user-approved " + std::string(label) + " portable binding is available");
    return found;
}

// The binding is the user's current approval and its identity is its content.
Result<void> check_approved(const UserApprovedBindingRecord& binding) {
    // The two state tests repeat the filter of approved_binding, so this check also holds on its
    // own. Schema version and contract must match exactly: a record marked 1.0.1 is refused.
    if (binding.binding_state != "BOUND" || binding.policy_state != "USER_APPROVED_BINDING" ||
        domain::is_blank(binding.approval_reference) || binding.schema_version != "1.0.0" ||
        binding.correlation_contract != "PORTABLE_RUNTIME_CORRELATION_V1")
        return refuse("PORTABLE_BINDING_UNAUTHORIZED", "canonical binding is not currently user approved and bound");
    // Recomputes the identifier from the record, so one whose digested content changed after its
    // identifier was set no longer matches. Later steps depend on this, as binding_id goes into
    // the result and, for Vertex, into the policy digest.
    auto identity = portable_runtime::portable_binding_identity(binding);
    if (!identity) return refuse(IDENTITY_INVALID, "canonical binding identity could not be recomputed");
    if (*identity != binding.binding_id)
        return refuse(IDENTITY_INVALID, "binding identity does not match its content digest");
    return {};
}

// Every copy of the selected candidate across usable discoveries must agree.
Result<RuntimeCandidate> selected_candidate(const PortableRuntimeStore& store, const UserApprovedBindingRecord& binding) {
    std::optional<RuntimeCandidate> taken;
    for (const auto& discovery : store.discoveries) {
        // Discoveries that timed out, were cancelled or are flagged as having recorded credentials
        // are left out entirely: their candidates can neither satisfy the selection nor cause a
        // conflict.
        if (discovery.runtime_definition_id != binding.runtime_definition_id || discovery.timed_out ||
            discovery.cancelled || discovery.credentials_recorded)
            continue;
        for (const auto& candidate : discovery.candidates) {
            if (candidate.candidate_id != binding.selected_candidate_id) continue;
            // Compares whole records, not just identifiers. With the selected candidate in three
            // usable discoveries, the first copy is taken, an equal second passes, and a third
            // that compares unequal refuses the binding.
            if (taken && *taken != candidate)
                return refuse(ENDPOINT_MISMATCH, "candidate identity is inconsistent across discovery records");
            taken = candidate;
        }
    }
    if (!taken) return refuse(ENDPOINT_MISMATCH, "selected runtime candidate is unavailable");
    return std::move(*taken);
}

// The provider's own identifier after the scheme prefix, kept as stored.
std::optional<std::string> reference_remainder(const std::optional<std::string>& reference, std::string_view prefix) {
    if (!reference || !reference->starts_with(prefix)) return std::nullopt;
    std::string rest = reference->substr(prefix.size());
    if (domain::is_blank(rest)) return std::nullopt;
    return rest;
}

// Checks the registry side before searching the store, so a wrong runtime definition is reported
// as a provider mismatch even when no binding exists.
Result<ExecutorBinding> resolve(const PortableRuntimeStore& store, const registry::RuntimeDefinition& runtime,
                                std::span<const std::uint8_t> input_bytes) {
    if (!runtime.executor) return refuse(PROVIDER_MISMATCH, "Vertex runtime has no registered executor");
    const auto& executor = *runtime.executor;
    if (runtime.runtime_definition_id != "vertex.ai" || runtime.adapter_id != "vertex.ai.managed.v1" ||
        executor.provider_id != "GOOGLE_VERTEX_AI")
        return refuse(PROVIDER_MISMATCH, "executor provider does not match the registered Vertex runtime");

    auto found = approved_binding(store, PORTABLE_VERTEX_ID, "Vertex");
    if (!found) return std::unexpected(std::move(found.error()));
    const UserApprovedBindingRecord& binding = **found;
    if (auto approved = check_approved(binding); !approved) return std::unexpected(std::move(approved.error()));

    if (!contains(binding.capability_set, GENERATE_TEXT))
        return refuse(PROVIDER_MISMATCH, "Vertex binding does not declare GENERATE_TEXT");

    auto candidate = selected_candidate(store, binding);
    if (!candidate) return std::unexpected(std::move(candidate.error()));

    auto project_id = reference_remainder(binding.project_reference, "project-ref://");
    // Each step runs only if the one before gave a value, so an empty model_id stands for a
    // failure of any of the three and the single test below covers them. After it, project_id and
    // location can be dereferenced.
    auto location = project_id ? reference_remainder(binding.location_reference, "location-ref://") : std::nullopt;
    auto model_id = location ? reference_remainder(binding.model_reference, "model-ref://") : std::nullopt;
    if (!model_id) return refuse(ENDPOINT_MISMATCH, "portable binding reference is missing or malformed");

    // Presence is tested first because the comparison below dereferences the credential reference
    // to see whether it is blank.
    if (!binding.credential_reference)
        return refuse(ENDPOINT_MISMATCH, "Vertex binding has no credential reference");

    // Sets the approval against what discovery saw: identity and project references must be equal
    // in full, scheme prefix included, and GENERATE_TEXT must have been observed as well as
    // declared.
    if (candidate->runtime_definition_id != PORTABLE_VERTEX_ID ||
        candidate->identity_reference != binding.identity_reference ||
        candidate->project_reference != binding.project_reference ||
        !contains(candidate->capability_observations, GENERATE_TEXT) ||
        domain::is_blank(*binding.credential_reference))
        return refuse(ENDPOINT_MISMATCH, "Vertex binding does not match its selected discovery candidate");

    // Binding b1 with project p, location l and model m gives
    // "vandr.vertex.composer-binding.v1|b1|p|l|m". Prefix, separator and order all feed
    // policy_digest, so changing one changes the digest of the same binding. The text must be
    // complete before the parts are moved out below.
    std::string policy_text(POLICY_PREFIX);
    for (const std::string& part : {std::cref(binding.binding_id), std::cref(*project_id), std::cref(*location),
                                    std::cref(*model_id)}) {
        policy_text += '|';
        policy_text += part;
    }

    ExecutorBinding out;
    out.executor_id = executor.executor_id;
    out.executor_type = executor.executor_type;
    out.provider_id = executor.provider_id;
    out.connection_id = binding.binding_id;
    out.project_id = std::move(*project_id);
    out.location = std::move(*location);
    out.model_id = std::move(*model_id);
    out.credential_reference = *binding.credential_reference;
    out.capability_id = GENERATE_TEXT;
    out.input_digest = "sha256:" + util::sha256_hex(input_bytes);
    out.policy_digest = util::sha256_prefixed(policy_text);
    out.authority_id = "QX_APPROVED_WORK_ORDER";
    out.acceptance_authority = "QX_REVIEW_REQUIRED";
    // One authorized call and a retry limit of zero belong together: a retry would be a second
    // call beyond the authorization.
    out.authorized_provider_calls = 1;
    out.timeout_ms = 60000;
    out.retry_limit = 0;
    out.cancellation_policy = "FAIL_CLOSED";
    out.claim_boundary = "PROVIDER_EXECUTION_OBSERVED_HUMAN_FINAL_ACCEPTANCE_NOT_CLAIMED";
    return out;
}

// Follows the path of resolve without a registry definition or policy digest. The runtime_id is
// both the search key and the label in refusal messages.
Result<LocalModelBinding> resolve_local(const PortableRuntimeStore& store, std::string_view runtime_id) {
    auto found = approved_binding(store, runtime_id, runtime_id);
    if (!found) return std::unexpected(std::move(found.error()));
    const UserApprovedBindingRecord& binding = **found;
    if (auto approved = check_approved(binding); !approved) return std::unexpected(std::move(approved.error()));
    if (!contains(binding.capability_set, GENERATE_TEXT))
        return refuse(PROVIDER_MISMATCH, "local model binding does not declare GENERATE_TEXT");
    auto candidate = selected_candidate(store, binding);
    if (!candidate) return std::unexpected(std::move(candidate.error()));
    // The remainder goes into the result, while the check below looks up the full prefixed
    // reference in model_candidates; dereferencing it there relies on this step having succeeded.
    auto model = reference_remainder(binding.model_reference, "model-ref://");
    if (!model) return refuse(ENDPOINT_MISMATCH, "local model binding names no model");
    // The model must be one the runtime listed when it was discovered, and
    // the runtime the one answering on the loopback interface.
    if (candidate->runtime_definition_id != runtime_id || !contains(candidate->model_candidates, *binding.model_reference) ||
        candidate->installation_or_account_reference != LOCAL_ENDPOINT_REFERENCE ||
        !contains(candidate->capability_observations, GENERATE_TEXT))
        return refuse(ENDPOINT_MISMATCH, "local model binding does not match its selected discovery candidate");
    return LocalModelBinding{binding.binding_id, std::move(*model), candidate->installation_or_account_reference};
}

}  // namespace

Result<LocalModelBinding> load_and_resolve_local_model_binding(const std::filesystem::path& store_path,
                                                               std::string_view runtime_id) {
    // No store yet is a home where nothing was ever bound, not a store that
    // cannot be read: the person binds a model, nothing needs repair.
    std::error_code ec;
    (void)std::filesystem::symlink_status(store_path, ec);
    // symlink_status does not follow a final link, so a dangling link counts as present and goes
    // on to load_store. A relative path also goes there and is refused as STORE_INVALID, whether
    // or not a file exists.
    if (store_path.is_absolute() && ec == std::errc::no_such_file_or_directory)
        return refuse("PORTABLE_BINDING_UNKNOWN", "no " + std::string(runtime_id) +
                                                      " binding: the portable runtime store holds none yet");
    auto store = load_store(store_path);
    if (!store) return std::unexpected(std::move(store.error()));
    return resolve_local(*store, runtime_id);
}

Result<ExecutorBinding> load_and_resolve_vertex_executor_binding(const std::filesystem::path& store_path,
                                                                 const registry::RuntimeDefinition& runtime,
                                                                 std::span<const std::uint8_t> input_bytes) {
    // The store is loaded before the runtime is looked at, so a broken store is reported ahead of
    // a provider mismatch.
    auto store = load_store(store_path);
    if (!store) return std::unexpected(std::move(store.error()));
    return resolve(*store, runtime, input_bytes);
}

Result<ExecutorBinding> load_and_resolve_vertex_executor_binding(const std::filesystem::path& store_path,
                                                                 const registry::RuntimeDefinition& runtime,
                                                                 std::string_view input_bytes) {
    // Views the characters as bytes without copying, so the text must stay alive for the call. The
    // span built from this pointer selects the byte overload above; passing the string_view on
    // would call this function again.
    const auto* data = reinterpret_cast<const std::uint8_t*>(input_bytes.data());
    return load_and_resolve_vertex_executor_binding(store_path, runtime, std::span(data, input_bytes.size()));
}

}  // namespace headless::portable_binding_resolver
