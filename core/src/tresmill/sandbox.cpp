// Loads and checks the sandbox configurations. Loading writes nothing and
// keeps nothing: every entry point loads its configuration anew.
#include "tresmill/sandbox.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <expected>
#include <system_error>
#include <utility>

#include "platform/contract/private_files.hpp"
#include "tresmill/authority.hpp"

namespace tresmill {

namespace fs = std::filesystem;
using Code = TresmillErrorCode;

// A key the download configuration does not know is refused: a misspelt
// root must not silently fall back to nothing.
JSON_RECORD_DEF(TresmillDownloadSandboxConfig, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(environment_class), JSON_F(sandbox_root), JSON_F(remote_product_state_root),
    JSON_F(local_product_state_root), JSON_F(ets_product_state_root), JSON_F(canonical_control_plane_state_root),
    JSON_F(canonical_instance_id), JSON_F(subject_ref), JSON_F(domain));

// Unknown keys are refused here too. A field added to the struct needs an entry in this list as
// well to be part of the JSON form.
JSON_RECORD_DEF(TresmillThirdLifecycleSandboxConfig, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(environment_class), JSON_F(sandbox_root), JSON_F(product_state_root),
    JSON_F(ets_product_state_root), JSON_F(contribution_product_state_root), JSON_F(subject_ref), JSON_F(origin),
    JSON_F(derivative_asset_id), JSON_F(derivative_content_type), JSON_F(derivative_content_bytes),
    JSON_F(derivative_content_digest), JSON_F(work_ref), JSON_F(work_use_ets_ref), JSON_F(derivation_ets_ref),
    JSON_F(publication_authorization_ets_ref), JSON_F(publication_distribution_ets_ref),
    JSON_F(contribution_admin_subject_ref), JSON_F(contribution_policy_id), JSON_F(contribution_policy_revision),
    JSON_F(origin_contribution_ets_refs), JSON_F(domain));

namespace {

// Case matters, and the bare prefix passes: "synthetic:" is accepted here, "Synthetic:x" is not.
// The loaders put the same strings through the reference checks afterwards.
bool synthetic(std::string_view s) { return s.starts_with("synthetic:"); }

// Absolute and an existing regular file (a link to one counts).
bool existing_file(const fs::path& p) {
    // The absolute test comes first, so a relative path is refused without touching the file
    // system. A stat that fails for whatever reason, a missing file or a closed directory, counts
    // as "not there".
    struct stat st{};
    return p.is_absolute() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Omits the absolute test because its callers join fixed names to roots that canonical_roots has
// already rewritten.
bool regular_file_at(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Resolves links and dot components, so the later containment test judges where the file really
// lies, not how the caller spelled its path. The error_code overload reports a missing path
// through ec, which is turned into a store error here.
TresmillResult<fs::path> canonical_file(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return std::unexpected(store_error_from_errno(ec.value()));
    return c;
}

// Shared front half of both loaders: test the path, test its ancestors, read the bytes, parse. The
// two texts are the only part that differs besides the type. What the values mean is left to the
// caller, so a config returned from here is parsed but not yet checked.
template <class Config>
TresmillResult<Config> read_config(const fs::path& path, std::string_view missing, std::string_view invalid) {
    // A relative path and a missing file give the same error and message.
    if (!existing_file(path)) return fail(Code::ProductionBypassForbidden, std::string(missing));
    // Stands before the read, so a path refused here is never opened.
    if (auto r = reject_symlinked_ancestors(path); !r) return std::unexpected(r.error());
    auto bytes = platform::contract::read_named_file(path, platform::contract::MAX_STORE_DOCUMENT_BYTES);
    if (!bytes) return std::unexpected(store_error_from_io(bytes.error()));
    auto config = json::from_bytes<Config>(*bytes, json::Nesting::ReadValues);
    if (!config) {
        // The parser's detail goes to the diagnostic call together with the path; the caller
        // receives only the fixed text in invalid.
        diagnose_store_file(path, config.error().to_string());
        return fail(Code::StorageUnavailable, std::string(invalid));
    }
    // The parse result has another error type than TresmillResult, so the value is unwrapped.
    // Moving it avoids copying the strings and the content bytes.
    return std::move(*config);
}

// Takes pointers because an initializer_list of strings would copy each one. Stops at the first
// failure, so the order of the list decides which error is reported.
TresmillResult<void> bounded_all(std::initializer_list<const std::string*> texts) {
    for (const std::string* s : texts)
        if (auto r = validate_bounded_reference(*s); !r) return r;
    return {};
}

TresmillResult<void> domain_references(const TresmillDomain& d) { return validate_domain_references(d); }

// Rewrites each root in place, so the caller's later comparisons see canonical paths. If the
// second of three roots fails, the first is already changed and the third untouched; both loaders
// then return the error and drop the config.
TresmillResult<void> canonical_roots(std::initializer_list<fs::path*> roots) {
    for (fs::path* root : roots) {
        auto c = canonical_sandbox_directory(*root);
        if (!c) return std::unexpected(c.error());
        *root = std::move(*c);
    }
    return {};
}

}  // namespace

// Compares whole components, not characters: "/srv/box/a" lies under "/srv/box", while "/srv/box2"
// does not, as "box2" differs from "box". A path lies under itself, and an empty root contains
// everything. Nothing is looked up on disk and ".." is not resolved, so pass canonical paths.
bool path_lies_under(const fs::path& path, const fs::path& root) {
    auto components = [](const fs::path& p) {
        std::vector<std::string> out;
        // Iterating a path that ends in a slash yields an empty last part. Dropping it, along with
        // ".", makes "/srv/box/" and "/srv/box" give the same components.
        for (const auto& part : p)
            if (!part.empty() && part != ".") out.push_back(part.string());
        return out;
    };
    const auto a = components(path);
    const auto b = components(root);
    // The size test has to come first: this form of std::equal reads as many elements from a as b
    // holds and would run past the end of a shorter a.
    return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

// Checks the text of the config first, then puts the paths into canonical form, and only then
// judges the layout. The first failure ends the load, so a caller gets either a fully checked
// config or one error.
TresmillResult<LoadedDownloadSandboxConfig> load_download_sandbox_config(const fs::path& path) {
    auto config = read_config<TresmillDownloadSandboxConfig>(path, "absolute existing download sandbox config required",
                                                             "download sandbox config invalid");
    if (!config) return std::unexpected(config.error());
    auto& c = *config;
    // Runs ahead of the other value checks, so a config for another schema or environment is
    // turned away before its roots are looked up.
    if (c.schema_version != DOWNLOAD_SANDBOX_SCHEMA || c.environment_class != SANDBOX_ENVIRONMENT_CLASS ||
        !synthetic(c.subject_ref) || !synthetic(c.domain.enterprise_ref) || !synthetic(c.domain.tresmill_domain_id))
        return fail(Code::ProductionBypassForbidden,
                    "download runtime is restricted to the synthetic durable test sandbox");
    if (auto r = domain_references(c.domain); !r) return std::unexpected(r.error());
    if (auto r = validate_bounded_reference(c.subject_ref); !r) return std::unexpected(r.error());
    // The layout test below compares paths as written, so the roots must be canonical before it.
    // Moving this call after it would let two spellings of one directory count as different.
    if (auto r = canonical_roots({&c.sandbox_root, &c.remote_product_state_root, &c.local_product_state_root,
                                  &c.ets_product_state_root, &c.canonical_control_plane_state_root});
        !r)
        return std::unexpected(r.error());
    if (auto r = validate_bounded_reference(c.canonical_instance_id); !r) return std::unexpected(r.error());
    // The config file itself is resolved too, because it must also lie inside the sandbox root.
    auto file = canonical_file(path);
    if (!file) return std::unexpected(file.error());
    // The path comparisons stand before the three file lookups, which && skips once a test has
    // failed. The state files must already exist, since the load does not create them.
    const bool laid_out =
        c.remote_product_state_root != c.local_product_state_root &&
        path_lies_under(c.remote_product_state_root, c.sandbox_root) &&
        path_lies_under(c.local_product_state_root, c.sandbox_root) &&
        path_lies_under(c.ets_product_state_root, c.sandbox_root) &&
        path_lies_under(c.canonical_control_plane_state_root, c.sandbox_root) &&
        path_lies_under(*file, c.sandbox_root) &&
        regular_file_at(c.remote_product_state_root / "tresmill" / "state.json") &&
        regular_file_at(c.local_product_state_root / "tresmill" / "state.json") &&
        regular_file_at(c.canonical_control_plane_state_root / "canonical-state.json");
    if (!laid_out)
        return fail(Code::ProductionBypassForbidden,
                    "download roots must be distinct preinitialized children of the sandbox root");
    // c refers to the value inside config, so this move empties config; nothing may read c after
    // it.
    return LoadedDownloadSandboxConfig{std::move(c), std::move(*file)};
}

// Follows the same order as the download loader, with an added check that ties the derivative's
// bytes to their digest before any root is resolved.
TresmillResult<LoadedThirdLifecycleSandboxConfig> load_third_lifecycle_sandbox_config(const fs::path& path) {
    auto config = read_config<TresmillThirdLifecycleSandboxConfig>(
        path, "absolute existing third-lifecycle sandbox config required", "third-lifecycle sandbox config invalid");
    if (!config) return std::unexpected(config.error());
    auto& c = *config;
    // The subject must start with "user:" here, where the download loader asks for "synthetic:",
    // so one subject_ref cannot satisfy both loaders. The contribution admin still needs the
    // synthetic prefix.
    if (c.schema_version != THIRD_LIFECYCLE_SANDBOX_SCHEMA || c.environment_class != SANDBOX_ENVIRONMENT_CLASS ||
        !c.subject_ref.starts_with("user:") || !synthetic(c.contribution_admin_subject_ref) ||
        !synthetic(c.domain.enterprise_ref) || !synthetic(c.domain.tresmill_domain_id))
        return fail(Code::ProductionBypassForbidden,
                    "third-lifecycle runtime is restricted to the synthetic durable test sandbox");
    if (auto r = domain_references(c.domain); !r) return std::unexpected(r.error());
    if (auto r = bounded_all({&c.subject_ref, &c.contribution_admin_subject_ref, &c.origin.asset_id,
                              &c.origin.revision_id});
        !r)
        return std::unexpected(r.error());
    if (auto r = validate_canonical_digest(c.origin.payload_digest); !r) return std::unexpected(r.error());
    if (auto r = bounded_all({&c.derivative_asset_id, &c.work_ref, &c.work_use_ets_ref, &c.derivation_ets_ref,
                              &c.publication_authorization_ets_ref, &c.publication_distribution_ets_ref,
                              &c.contribution_policy_id});
        !r)
        return std::unexpected(r.error());
    if (auto r = validate_canonical_digest(c.derivative_content_digest); !r) return std::unexpected(r.error());
    // Views the bytes in place without a copy. It stays valid only while the vector in c is
    // unchanged, so it has to be used before c is moved out at the end.
    const std::string_view content(reinterpret_cast<const char*>(c.derivative_content_bytes.data()),
                                   c.derivative_content_bytes.size());
    // The derivative needs an id other than its origin's, a content type, and bytes that hash to
    // the stated digest, so editing the bytes in a config means updating the digest too. Policy
    // revision 0 is refused; 1 is the smallest accepted.
    if (c.derivative_asset_id == c.origin.asset_id || c.derivative_content_type.empty() ||
        digest_payload(content) != c.derivative_content_digest || c.contribution_policy_revision == 0)
        return fail(Code::ProductionBypassForbidden, "third-lifecycle sandbox identity or payload binding invalid");
    // An empty list passes, as there is nothing to check.
    for (const auto& ref : c.origin_contribution_ets_refs)
        if (auto r = validate_bounded_reference(ref); !r) return std::unexpected(r.error());
    if (auto r = canonical_roots({&c.sandbox_root, &c.product_state_root, &c.ets_product_state_root,
                                  &c.contribution_product_state_root});
        !r)
        return std::unexpected(r.error());
    auto file = canonical_file(path);
    if (!file) return std::unexpected(file.error());
    // Here the roots are not compared with one another, and only the product root has to hold a
    // state.json already.
    const bool laid_out = path_lies_under(c.product_state_root, c.sandbox_root) &&
                          path_lies_under(c.ets_product_state_root, c.sandbox_root) &&
                          path_lies_under(c.contribution_product_state_root, c.sandbox_root) &&
                          path_lies_under(*file, c.sandbox_root) &&
                          regular_file_at(c.product_state_root / "tresmill" / "state.json");
    if (!laid_out)
        return fail(Code::ProductionBypassForbidden,
                    "third-lifecycle roots must be preinitialized children of the sandbox root");
    return LoadedThirdLifecycleSandboxConfig{std::move(c), std::move(*file)};
}

// Hashes the loaded values, not the bytes of the file, so spacing in the file makes no difference.
// The roots enter in canonical form, so moving the sandbox changes the fingerprint; the config
// file's own path takes no part.
TresmillResult<std::string> download_sandbox_config_fingerprint(const LoadedDownloadSandboxConfig& loaded) {
    auto text = json::to_compact(loaded.config);
    if (!text) return fail(Code::StorageUnavailable, "fingerprint serialization failed");
    return digest_payload(*text);
}

namespace {

// Fills what both sandboxes share. authority_ref, entitlement_ref, revision and the granted sets
// stay at their defaults, so a snapshot straight from here grants no operation until the caller
// sets them. A scope of "third-lifecycle" gives "synthetic:appliance:third-lifecycle", the same
// text synthetic_request builds for that scope.
AuthoritySnapshot synthetic_snapshot(std::string_view scope, std::string_view authentication,
                                     const std::string& subject) {
    const std::string s(scope);
    AuthoritySnapshot a;
    a.product_authority_ref = std::string(PRODUCT_SUCCESSOR_RELEASE_IDENTITY);
    a.enterprise_mapping_ref = "synthetic:enterprise-mapping:" + s;
    a.appliance_instance_ref = "synthetic:appliance:" + s;
    a.appliance_membership_ref = "synthetic:membership:" + s;
    a.subject_ref = subject;
    a.subject_authentication_ref = std::string(authentication);
    // The service texts do not depend on the scope. third_lifecycle_operation repeats them as
    // literals for its service actor, so change both places together.
    a.service_ref = "synthetic:service:tresmill";
    a.service_authentication_ref = "synthetic:authentication:tresmill-service";
    a.service_binding_ref = "synthetic:service-binding:tresmill";
    a.runtime_binding_ref = "synthetic:runtime:vandr-engine";
    using VS = VerificationStatus;
    // Sets all eight statuses of the snapshot in one chain. A status added to the struct would
    // keep its zero value until it is named here.
    a.authentication_status = a.enterprise_binding_status = a.appliance_binding_status = a.membership_status =
        a.service_identity_status = a.runtime_binding_status = a.authority_status = a.entitlement_status =
            VS::Verified;
    return a;
}

// Takes the enterprise and appliance domain from the loaded config and builds the other references
// from the scope with the same literals as synthetic_snapshot. The two must be edited together for
// requests and snapshot to keep naming the same things. Identifiers, actor, authority and ets_ref
// are left for the caller.
OperationRequest synthetic_request(const TresmillDomain& d, TresmillOperation op, std::string_view scope) {
    const std::string s(scope);
    OperationRequest r;
    r.operation = op;
    r.enterprise_ref = d.enterprise_ref;
    r.enterprise_mapping_ref = "synthetic:enterprise-mapping:" + s;
    r.appliance_domain_ref = d.appliance_domain_ref;
    r.appliance_instance_ref = "synthetic:appliance:" + s;
    r.appliance_membership_ref = "synthetic:membership:" + s;
    r.current_product_authority_ref = std::string(PRODUCT_SUCCESSOR_RELEASE_IDENTITY);
    r.runtime_binding_ref = "synthetic:runtime:vandr-engine";
    r.request_revision = std::string(OPERATION_REQUEST_REVISION);
    return r;
}

}  // namespace

// Only subject_ref comes from the config; the rest is fixed, so repeated calls with one config
// give snapshots with the same content.
AuthoritySnapshot download_sandbox_authority_snapshot(const LoadedDownloadSandboxConfig& loaded) {
    AuthoritySnapshot a =
        synthetic_snapshot("download-sandbox", "synthetic:authentication:download-subject", loaded.config.subject_ref);
    a.authority_ref = "synthetic:authority:tresmill-download";
    a.entitlement_ref = "synthetic:entitlement:tresmill-download";
    a.granted_operations = {TresmillOperation::DownloadAsset};
    a.revision = 2;
    return a;
}

AuthoritySnapshot third_lifecycle_authority_snapshot(const LoadedThirdLifecycleSandboxConfig& loaded) {
    AuthoritySnapshot a = synthetic_snapshot("third-lifecycle", "synthetic:authentication:derivative-author",
                                             loaded.config.subject_ref);
    a.authority_ref = "synthetic:authority:tresmill-third-lifecycle";
    a.entitlement_ref = "synthetic:entitlement:tresmill-third-lifecycle";
    // Operations outside this set, ReadAsset for one, are not granted, so a new step in this
    // sandbox needs its operation added here.
    a.granted_operations = {TresmillOperation::CreateDerivative, TresmillOperation::EvaluateDerivativePublication,
                            TresmillOperation::AuthorizeDistribution, TresmillOperation::DistributeAsset};
    // DerivativePublicationScope::Organization is left out, so this snapshot does not grant it.
    a.granted_publication_scopes = {DerivativePublicationScope::PrivateLocal, DerivativePublicationScope::Team};
    a.revision = 3;
    return a;
}

// The label alone sets the operation, correlation and idempotency texts apart: "a1" gives
// "synthetic:idempotency:a1". Using a label twice repeats all three, so a caller that wants a
// separate operation must pass a new label.
TresmillResult<OperationAdmission> download_sandbox_operation(const LocalTresmillStore& store,
                                                              const LoadedDownloadSandboxConfig& loaded,
                                                              std::string_view label) {
    const std::string l(label);
    OperationRequest r = synthetic_request(loaded.config.domain, TresmillOperation::DownloadAsset, "download-sandbox");
    r.operation_id = "synthetic:operation:" + l;
    r.correlation_id = "synthetic:correlation:" + l;
    r.idempotency_key = "synthetic:idempotency:" + l;
    r.actor_ref = loaded.config.subject_ref;
    r.actor_kind = ActorKind::Human;
    // This text, the authority and the entitlement below are the same literals that
    // download_sandbox_authority_snapshot sets; change them in both places.
    r.authentication_ref = "synthetic:authentication:download-subject";
    r.authority_ref = "synthetic:authority:tresmill-download";
    r.entitlement_ref = "synthetic:entitlement:tresmill-download";
    // ets_ref is a plain string, not an optional, so a fixed reference fills it instead of an
    // empty text.
    r.ets_ref = "synthetic:ets:not-required-for-download";
    return admit_operation(store, r);
}

// Unlike the download form, the correlation text does not include the label, so all operations
// built here share one correlation while their operation and idempotency texts vary. kind is
// passed on without a check in this function.
TresmillResult<OperationAdmission> third_lifecycle_operation(const LocalTresmillStore& store,
                                                             const LoadedThirdLifecycleSandboxConfig& loaded,
                                                             TresmillOperation kind, std::string_view ets_ref,
                                                             std::string_view label, ThirdLifecycleActor actor) {
    const std::string l(label);
    OperationRequest r = synthetic_request(loaded.config.domain, kind, "third-lifecycle");
    r.operation_id = "synthetic:operation:third-lifecycle:" + l;
    r.correlation_id = "synthetic:correlation:third-lifecycle-native";
    r.idempotency_key = "synthetic:idempotency:third-lifecycle:" + l;
    // Any actor other than Author takes the service branch, so a value added to
    // ThirdLifecycleActor would be treated as the service until it gets a branch of its own.
    if (actor == ThirdLifecycleActor::Author) {
        r.actor_ref = loaded.config.subject_ref;
        r.actor_kind = ActorKind::Human;
        r.authentication_ref = "synthetic:authentication:derivative-author";
    } else {
        r.actor_ref = "synthetic:service:tresmill";
        r.actor_kind = ActorKind::Service;
        r.authentication_ref = "synthetic:authentication:tresmill-service";
        // Only the service names a binding; for the author the optional stays without a value.
        r.service_binding_ref = "synthetic:service-binding:tresmill";
    }
    r.authority_ref = "synthetic:authority:tresmill-third-lifecycle";
    r.entitlement_ref = "synthetic:entitlement:tresmill-third-lifecycle";
    // Copies the view into the request, which therefore does not depend on the caller's buffer.
    r.ets_ref = std::string(ets_ref);
    return admit_operation(store, r);
}

}  // namespace tresmill
