// The administrator authorization context, the bootstrap and the authority
// status of the pack-store administration sandbox.
#include "tresmill_admin_runtime/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contribution/authority.hpp"
#include "ai_settings_runtime/native_admin.hpp"
#include "contribution/native_verifier.hpp"
#include "contribution/service.hpp"
#include "platform/app_data.hpp"

namespace tresmill_admin_runtime {

namespace c = contribution;
using Code = c::ContributionErrorCode;

namespace {

constexpr std::string_view ESTABLISH = "ESTABLISH_AUTHORIZATION_CONTEXT";

// Fills the envelope of an answer without an error. error_code stays empty, which tells it apart
// from refusal_response, where a code is set.
TresmillNativeResponse success(std::string status, std::string operation, json::Value data) {
    return TresmillNativeResponse{std::string(CONTRIBUTION_NATIVE_SCHEMA), std::move(status),
                                  std::string(CANONICAL_OWNER), std::move(operation), std::move(data), std::nullopt};
}

// Names a failed grant lookup for establish_session and revalidate. The words differ from
// contribution_error_response in places: ScopeDenied is ADMIN_SCOPE_DENIED here and
// CONTRIBUTION_SCOPE_DENIED there. Codes not listed share the general answer that effective
// authority is required.
std::string grant_resolution_code(const c::ContributionError& e) {
    switch (e.code) {
        case Code::AuthorityNotInitialized: return "ADMIN_AUTHORITY_NOT_INITIALIZED";
        case Code::ScopeDenied: return "ADMIN_SCOPE_DENIED";
        case Code::AuthorityIntegrity: return "ADMIN_AUTHORITY_INTEGRITY_FAILED";
        case Code::UnknownSubject: return "ADMIN_SUBJECT_NOT_BOUND";
        case Code::GrantRevoked: return "ADMIN_GRANT_REVOKED";
        default: return "TRESMILL_ADMIN_EFFECTIVE_AUTHORITY_REQUIRED";
    }
}

// Compares against the maximum less b, because an unsigned sum wraps instead of failing. With a
// five below the maximum and b = 10 the result is the maximum; a plain sum would give 4, and a
// session would seem to have expired long ago.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

c::ContributionScope sandbox_scope(std::string id = std::string(SANDBOX_ORGANIZATION)) {
    return c::ContributionScope{c::ContributionScopeKind::Organization, std::move(id)};
}

// A value that cannot be written as JSON becomes an empty object, so the rest of the answer still
// goes out. This matters after a bootstrap or an export, where the work is already done by the
// time its answer is put together.
json::Value value_or_empty(json::Result<json::Value> v) { return v ? std::move(*v) : json::Value(json::Object{}); }

// An initialized authority has two words: AVAILABLE for the contribution query STATUS and
// INITIALIZED for the authority status. The other states read the same in both.
std::string status_word(c::AdminBootstrapState s, bool contribution_query) {
    switch (s) {
        case c::AdminBootstrapState::Uninitialized: return "NOT_INITIALIZED";
        case c::AdminBootstrapState::Initialized: return contribution_query ? "AVAILABLE" : "INITIALIZED";
        case c::AdminBootstrapState::RecoveryRequired: return "RECOVERY_REQUIRED";
    }
    // Reached only by a value outside the listed states. With no default case in the switch, a
    // compiler can warn when a state is added and not handled.
    return "NOT_INITIALIZED";
}

}  // namespace

// Shared shape of the refusals: an error code is set and data holds only authority_inferred =
// false.
TresmillNativeResponse refusal_response(std::string status, std::string operation, std::string code) {
    json::Object data;
    data.insert_or_assign("authority_inferred", json::Value(false));
    return TresmillNativeResponse{std::string(CONTRIBUTION_NATIVE_SCHEMA), std::move(status),
                                  std::string(CANONICAL_OWNER),   std::move(operation),
                                  json::Value(std::move(data)),   std::move(code)};
}

TresmillNativeResponse contribution_error_response(std::string operation, const c::ContributionError& e) {
    // A store write the system refused keeps its cause ("no storage space",
    // "read-only filesystem or storage medium"), which the window says.
    if (e.code == Code::DurabilityFailure)
        return refusal_response("FAILED", std::move(operation), "CONTRIBUTION_REQUEST_FAILED: " + e.message);
    // DurabilityFailure is handled before this table because its code is built at run time from
    // the message, while the pairs here point at string literals that outlive the lambda. DENIED
    // mostly marks missing permission or identity, and FAILED a problem with the store, policy,
    // evidence or export. An unlisted code becomes CONTRIBUTION_REQUEST_FAILED without its
    // message.
    auto [code, status] = [&]() -> std::pair<const char*, const char*> {
        switch (e.code) {
            case Code::StoreNotInitialized: return {"CONTRIBUTION_STORE_NOT_INITIALIZED", "FAILED"};
            case Code::StoreIntegrity: return {"CONTRIBUTION_STORE_INTEGRITY_FAILED", "FAILED"};
            case Code::AuthorizationDenied: return {"CONTRIBUTION_AUTHORIZATION_DENIED", "DENIED"};
            case Code::ScopeDenied: return {"CONTRIBUTION_SCOPE_DENIED", "DENIED"};
            case Code::PolicyNotFound: return {"CONTRIBUTION_POLICY_NOT_FOUND", "FAILED"};
            case Code::EvidenceInvalid: return {"CONTRIBUTION_EVIDENCE_INVALID", "FAILED"};
            case Code::ExportNotFound: return {"CONTRIBUTION_EXPORT_NOT_FOUND", "FAILED"};
            case Code::AuthorityNotInitialized: return {"ADMIN_AUTHORITY_NOT_INITIALIZED", "DENIED"};
            case Code::AuthorityIntegrity: return {"ADMIN_AUTHORITY_INTEGRITY_FAILED", "FAILED"};
            case Code::BootstrapDenied: return {"ADMIN_BOOTSTRAP_DENIED", "DENIED"};
            case Code::BootstrapReplayDenied: return {"ADMIN_BOOTSTRAP_REPLAY_DENIED", "DENIED"};
            case Code::CredentialVerificationDenied: return {"NATIVE_CREDENTIAL_VERIFICATION_DENIED", "DENIED"};
            case Code::UnknownSubject: return {"ADMIN_SUBJECT_NOT_BOUND", "DENIED"};
            case Code::GrantRevoked: return {"ADMIN_GRANT_REVOKED", "DENIED"};
            case Code::LastAdminSafety: return {"ADMIN_LAST_GRANT_MANAGER_REQUIRED", "DENIED"};
            default: return {"CONTRIBUTION_REQUEST_FAILED", "FAILED"};
        }
    }();
    return refusal_response(status, std::move(operation), code);
}

namespace {

// The answer when the sandbox store could not be opened.
TresmillNativeResponse unopened_store_response(const std::string& op, const std::string& error) {
    // Matches the exact text open_sandbox_service returns for a missing store, so the two literals
    // must change together. Other errors pass through as the code, including the whole sentence
    // sandbox_config writes about HOME.
    if (error == "CONTRIBUTION_STORE_NOT_INITIALIZED")
        return refusal_response("NOT_INITIALIZED", op, "ADMIN_AUTHORITY_NOT_INITIALIZED");
    return refusal_response("FAILED", op, error);
}

// The authority's bootstrap status as the answer to `op`.
TresmillNativeResponse authority_status_response(std::expected<c::ContributionService, std::string> service,
                                                 const std::string& op, bool contribution_query) {
    // Takes the opened service or its error by value, so both status callers can pass
    // open_sandbox_service() directly. No session is asked for, which lets the status be read
    // before an administrator exists.
    if (!service) return unopened_store_response(op, service.error());
    auto status = service->admin_authority_status();
    if (!status) return contribution_error_response(op, status.error());
    return success(status_word(status->bootstrap_state, contribution_query), op,
                   value_or_empty(json::to_value(*status)));
}

}  // namespace

TresmillAdminRuntime::TresmillAdminRuntime(Options options) : options_(std::move(options)) {}
TresmillAdminRuntime::~TresmillAdminRuntime() = default;

// The static local is built once, on the first call, and later calls get the same object. Its
// callers therefore share one session context and one challenge count.
TresmillAdminRuntime& TresmillAdminRuntime::process() {
    static TresmillAdminRuntime runtime(Options{
        // An empty or relative HOME would put the store wherever the program runs.
        .home = []() -> std::optional<std::filesystem::path> {
            // Asked before getenv, which returns null for an unset variable, and a path must not
            // be built from null. The empty result becomes the HOME error in sandbox_config.
            if (platform::home_fault()) return std::nullopt;
            return std::filesystem::path(std::getenv("HOME"));
        },
        .verifier = c::process_native_verifier(),
        .now = [] {
            // Whole seconds since the epoch, the unit that expires_at is compared in. A clock set
            // before 1970 gives 0, because a negative count cast to unsigned would become a huge
            // number and make sessions look expired.
            auto t = std::chrono::system_clock::now().time_since_epoch();
            return t.count() < 0 ? std::uint64_t{0}
                                 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(t).count());
        },
    });
    return runtime;
}

// Used both by open_sandbox_service and by admin_bootstrap, so the store that bootstrap creates is
// the one later requests open. The home callback is asked on each call and its answer is not kept.
std::expected<c::ContributionServiceConfig, std::string> TresmillAdminRuntime::sandbox_config() const {
    auto home = options_.home();
    // The home callback is injected through Options and can return nothing while the process's own
    // HOME shows no fault; value_or supplies a reason for that case.
    if (!home)
        return std::unexpected("TRESMILL_SANDBOX_HOME_UNAVAILABLE: " +
                               platform::home_fault().value_or("HOME names no folder") +
                               ", so the folder where vandr-desktop keeps the Tresmill sandbox's contribution store "
                               "(Library/Application Support/Quenvale/TresmillSandbox under HOME) is unknown; quit "
                               "vandr-desktop and start it again with HOME set to your home folder");
    c::ContributionServiceConfig config;
    config.state_root = *home / "Library/Application Support/Quenvale/TresmillSandbox";
    config.organization_id = std::string(SANDBOX_ORGANIZATION);
    config.generator_identity = "vandr-engine:native-tresmill-admin";
    config.generator_version = "0.99.0";
    config.native_verifier = options_.verifier;
    return config;
}

// Opens an existing store and never creates one; a missing store is reported, and only
// admin_bootstrap initializes it. Each request opens the service anew. Failures are reduced to
// fixed strings that callers pass on as error codes, so the service's own message is dropped here.
std::expected<c::ContributionService, std::string> TresmillAdminRuntime::open_sandbox_service() const {
    auto config = sandbox_config();
    if (!config) return std::unexpected(config.error());
    auto service = c::ContributionService::open(std::move(*config));
    if (service) return std::move(*service);
    switch (service.error().code) {
        case Code::StoreNotInitialized: return std::unexpected(std::string("CONTRIBUTION_STORE_NOT_INITIALIZED"));
        case Code::AuthorityIntegrity: return std::unexpected(std::string("ADMIN_AUTHORITY_INTEGRITY_FAILED"));
        default: return std::unexpected(std::string("INSTALLED_ADMIN_IDENTITY_AUTHORITY_BINDING_REQUIRED"));
    }
}

std::expected<c::NativeCredentialVerification, std::string> TresmillAdminRuntime::issue_native_credential_challenge(
    std::string_view purpose) {
    // Counted before the checks below can fail, so credential_challenge_count includes attempts
    // that were refused. A reused session adds nothing to it.
    challenges_.fetch_add(1);
    // Reads the system clock directly, not options_.now, so replacing that callback does not
    // change the challenge. The text joins purpose and nanoseconds, as in
    // challenge:admin-session:1700000000000000000.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    auto challenge = "challenge:" + std::string(purpose) + ":" + std::to_string(nanos);
    // A runtime without a verifier stops here. A successful return therefore means
    // options_.verifier is set, which establish_authorization_context relies on when it
    // dereferences it.
    if (!options_.verifier) return std::unexpected(std::string("NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE"));
    return ai_settings_runtime::verify_native_admin_credential(*options_.verifier, challenge);
}

// Turns a native subject into a session if the service resolves a grant with ViewContribution for
// the sandbox organization. The lookup runs before mutex_ is taken, and the stored context is
// replaced only at the end, so a failure here leaves it unchanged. Callers must not hold mutex_,
// since it is locked here.
std::expected<AdminAuthorizationSession, std::string> TresmillAdminRuntime::establish_session(
    c::ContributionService& service, std::uint64_t established_at, std::string native_subject) {
    auto grant = service.resolve_admin_grant(native_subject, c::AdminCapability::ViewContribution, sandbox_scope());
    if (!grant) return std::unexpected(grant_resolution_code(grant.error()));
    AdminAuthorizationSession s;
    s.schema_version = std::string(AUTH_SESSION_SCHEMA);
    s.organization_id = grant->organization_id;
    s.user_id = grant->subject_id;
    s.grant_id = grant->grant_id;
    s.grant_revision = grant->revision;
    // Copied in the grant's own iteration order. revalidate builds its list the same way, which
    // its element by element comparison depends on.
    s.capabilities.assign(grant->capabilities.begin(), grant->capabilities.end());
    s.established_at = established_at;
    s.expires_at = saturating_add(established_at, SESSION_SECONDS);
    // The separators keep neighbouring numbers apart: revision 1 with time 23 gives 1|23, and
    // revision 12 with time 3 gives 12|3, where plain joining would make both 123. native_subject
    // is read here, so this must stay ahead of the move into the context.
    s.session_reference = "session:" + c::sha256_hex(native_subject + "|" + s.grant_id + "|" +
                                                     std::to_string(s.grant_revision) + "|" +
                                                     std::to_string(s.established_at) + "|" + std::to_string(s.expires_at));
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string("ADMIN_AUTHORIZATION_CONTEXT_LOCK_FAILED"));
    // The native subject is kept beside the session and not in it, so session JSON names the user
    // by user_id while later requests can still resolve the grant.
    context_ = Context{std::move(native_subject), s};
    return s;
}

// Resolves the grant again and returns nothing if the stored session still matches it, or else the
// code to refuse with. It dereferences context_ unchecked, so callers hold mutex_ and have made
// sure a context exists. Expiry is not looked at here; callers test it first.
std::optional<std::string> TresmillAdminRuntime::revalidate(c::ContributionService& service) const {
    const auto& s = context_->session;
    auto grant = service.resolve_admin_grant(context_->native_subject, c::AdminCapability::ViewContribution,
                                             sandbox_scope(s.organization_id));
    if (!grant) return grant_resolution_code(grant.error());
    std::vector<c::AdminCapability> caps(grant->capabilities.begin(), grant->capabilities.end());
    // A grant that still resolves is not enough. If it has moved from revision 1 to 2 since the
    // session began, the session is stale even when the capabilities are equal, and a new one must
    // be established.
    if (grant->grant_id != s.grant_id || grant->revision != s.grant_revision || grant->subject_id != s.user_id ||
        grant->organization_id != s.organization_id || caps != s.capabilities)
        return std::string("ADMIN_AUTHORIZATION_CONTEXT_STALE");
    return std::nullopt;
}

// Gate for the queries, exports and verifications that need an administrator. It opens the store,
// checks the stored session's expiry and grant, and returns the opened service with the native
// subject to act as. It never prompts for credentials; without a session the caller is told one is
// required.
std::expected<TresmillAdminRuntime::Authorized, std::string> TresmillAdminRuntime::require_admin_authorization_context() {
    auto service = open_sandbox_service();
    if (!service) return std::unexpected(service.error());
    auto now = options_.now();
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string("ADMIN_AUTHORIZATION_CONTEXT_LOCK_FAILED"));
    if (!context_) return std::unexpected(std::string("ADMIN_AUTHORIZATION_CONTEXT_REQUIRED"));
    // The end is exclusive: a session with expires_at 1000 works at 999 and is refused at 1000.
    // establish_authorization_context uses the matching test, now < expires_at.
    if (now >= context_->session.expires_at) {
        context_.reset();
        return std::unexpected(std::string("ADMIN_AUTHORIZATION_CONTEXT_EXPIRED"));
    }
    if (auto stale = revalidate(*service)) {
        // Dropping the context means the reason is given once; the next request is told
        // ADMIN_AUTHORIZATION_CONTEXT_REQUIRED.
        context_.reset();
        return std::unexpected(*stale);
    }
    // The subject is copied because the context stays for later requests. The lock ends with this
    // return, so the caller's work with the service runs outside it.
    return Authorized{std::move(*service), context_->native_subject};
}

TresmillNativeResponse TresmillAdminRuntime::establish_authorization_context(
    const AdminAuthorizationContextRequest& request) {
    const std::string op(ESTABLISH);
    if (request.schema_version != AUTH_SESSION_SCHEMA || !request.human_explicit_action)
        return refusal_response("DENIED", op, "ADMIN_AUTHORIZATION_CONTEXT_EXPLICIT_ACTION_REQUIRED");
    // Opened before the credential prompt, so a missing or unreadable store is reported without
    // asking the user to prove anything.
    auto service = open_sandbox_service();
    if (!service) return unopened_store_response(op, service.error());
    // Taken before the prompt and also used as established_at, so time spent answering the prompt
    // counts against the session's lifetime.
    auto now = options_.now();
    std::optional<AdminAuthorizationSession> session;
    {
        // Held only while deciding on reuse. It must be released before the steps below, since the
        // prompt may wait on the user and establish_session takes the same mutex.
        std::lock_guard lock(mutex_);
        if (poisoned_) return refusal_response("DENIED", op, "ADMIN_AUTHORIZATION_CONTEXT_LOCK_FAILED");
        // The order matters: a context must exist before its expiry is read, and revalidate runs
        // last because it dereferences the context and asks the service. An empty result from
        // revalidate means the session is still good.
        if (context_ && now < context_->session.expires_at && !revalidate(*service)) {
            session = context_->session;
            // Set on the copy that goes into the answer; the stored session keeps reused = false.
            session->reused = true;
        } else {
            context_.reset();
        }
    }
    if (!session) {
        auto verified = issue_native_credential_challenge("admin-session");
        if (!verified) return refusal_response("DENIED", op, verified.error());
        // Only used to name the subject; the proof was the prompt itself.
        options_.verifier->confirm(*verified);
        auto established = establish_session(*service, now, verified->subject);
        if (!established) return refusal_response("DENIED", op, established.error());
        session = std::move(*established);
    }
    auto data = json::to_value(*session);
    if (!data) return refusal_response("FAILED", op, "CONTRIBUTION_REQUEST_FAILED");
    // A reference into data, so the edits below are part of what is moved into the answer. The
    // session's schema_version is removed because the envelope carries its own.
    auto& object = data->as_object();
    object.erase("schema_version");
    object.insert_or_assign("credential_challenge_count", json::Value(challenges_.load()));
    object.insert_or_assign("persistent", json::Value(false));
    object.insert_or_assign("canonical_grant_rechecked_per_request", json::Value(true));
    return success("AUTHORIZED", op, std::move(*data));
}

TresmillNativeResponse TresmillAdminRuntime::admin_bootstrap(const AdminBootstrapNativeRequest& request) {
    const std::string op = "BOOTSTRAP";
    if (request.schema_version != BOOTSTRAP_NATIVE_SCHEMA || !request.human_explicit_action)
        return refusal_response("DENIED", op, "ADMIN_BOOTSTRAP_EXPLICIT_ACTION_REQUIRED");
    // The credential is verified before any folder or store is touched, so a refused prompt does
    // not create a store.
    auto verified = issue_native_credential_challenge("admin-bootstrap");
    if (!verified) return refusal_response("DENIED", op, verified.error());
    // Copied now because verified is moved into the bootstrap request below, while
    // establish_session still needs the subject afterwards.
    auto subject = verified->subject;
    auto config = sandbox_config();
    if (!config) return refusal_response("FAILED", op, config.error());
    // Passes a copy of the configuration, because initialize may need it again. Only a store that
    // does not exist yet is initialized; another failure, such as an integrity error, is returned
    // and no new store is started.
    auto service = c::ContributionService::open(*config);
    if (!service && service.error().code == Code::StoreNotInitialized)
        service = c::ContributionService::initialize(*config, {});
    if (!service) return contribution_error_response(op, service.error());
    auto policy = sandbox_admin_bootstrap_policy(std::string(SANDBOX_ORGANIZATION));
    if (!policy) return contribution_error_response(op, policy.error());
    c::AdminBootstrapRequest bootstrap{"request:native-bootstrap:" + std::to_string(options_.now()),
                                       std::string(SANDBOX_ORGANIZATION), std::move(*verified), true};
    auto outcome = service->bootstrap_admin(std::move(*policy), std::move(bootstrap));
    if (!outcome) return contribution_error_response(op, outcome.error());
    // Runs after the bootstrap has succeeded, so failure to get a session does not turn the answer
    // into an error. authorization_context is then null, and a session can be asked for
    // separately.
    auto session = establish_session(*service, options_.now(), subject);

    json::Object data;
    data.insert_or_assign("bootstrap_state", json::Value(std::string(json::enum_name(outcome->bootstrap_state))));
    data.insert_or_assign("organization_id", json::Value(std::string(SANDBOX_ORGANIZATION)));
    data.insert_or_assign("user_id", json::Value(outcome->user_id));
    data.insert_or_assign("grant", value_or_empty(json::to_value(outcome->grant)));
    data.insert_or_assign("evidence_references", value_or_empty(json::to_value(outcome->evidence_references)));
    data.insert_or_assign("store_digest", json::Value(outcome->store_digest));
    data.insert_or_assign("native_adapter_id", json::Value(std::string(c::NATIVE_ADAPTER_ID)));
    data.insert_or_assign("credential_material_persisted", json::Value(false));
    data.insert_or_assign("authorization_context",
                          session ? value_or_empty(json::to_value(*session)) : json::Value());
    return TresmillNativeResponse{std::string(CONTRIBUTION_NATIVE_SCHEMA), "INITIALIZED", std::string(CANONICAL_OWNER),
                                  op, json::Value(std::move(data)), std::nullopt};
}

TresmillNativeResponse TresmillAdminRuntime::admin_authority_status() {
    return authority_status_response(open_sandbox_service(), "AUTHORITY_STATUS", false);
}

TresmillNativeResponse TresmillAdminRuntime::contribution_query(const ContributionQueryRequest& request) {
    // A reference to the request's own word, so each answer, the refusal of an unknown query
    // included, echoes what was asked.
    const auto& op = request.query;
    if (request.schema_version != CONTRIBUTION_NATIVE_SCHEMA)
        return refusal_response("DENIED", op, "CONTRIBUTION_NATIVE_SCHEMA_UNSUPPORTED");
    // Answered ahead of the authorization check, so the page can learn that the authority is not
    // initialized before a session is possible. The other words, unknown ones too, need a session
    // first.
    if (request.query == "STATUS") return authority_status_response(open_sandbox_service(), op, true);
    auto authorized = require_admin_authorization_context();
    if (!authorized) return refusal_response("NOT_CONFIGURED", op, authorized.error());
    // The names refer into authorized, which has to stay alive while service and subject are used.
    auto& [service, subject] = *authorized;
    if (request.query == "READ_EXPORT") {
        auto blank = !request.export_id || c::is_blank_text(*request.export_id);
        if (blank) return refusal_response("DENIED", op, "CONTRIBUTION_EXPORT_ID_REQUIRED");
        auto read = service.read_export(subject, *request.export_id);
        if (!read) return contribution_error_response(op, read.error());
        json::Object data;
        data.insert_or_assign("manifest", value_or_empty(json::to_value(read->manifest)));
        data.insert_or_assign("provenance_receipt", value_or_empty(json::to_value(read->receipt)));
        return success("AVAILABLE", op, json::Value(std::move(data)));
    }
    if (request.query == "PREVIEW") {
        if (!request.projection) return refusal_response("DENIED", op, "CONTRIBUTION_PROJECTION_REQUIRED");
        auto projection = service.preview(subject, request.projection->query());
        if (!projection) return contribution_error_response(op, projection.error());
        return success("PROJECTED", op, value_or_empty(json::to_value(*projection)));
    }
    if (request.query == "HISTORY") {
        if (!request.projection) return refusal_response("DENIED", op, "CONTRIBUTION_SCOPE_REQUIRED");
        // Only the scope of the projection is used; its period, mode and policy do not narrow the
        // list.
        auto exports = service.list_exports(subject, request.projection->scope);
        if (!exports) return contribution_error_response(op, exports.error());
        json::Object data;
        data.insert_or_assign("exports", value_or_empty(json::to_value(*exports)));
        return success("AVAILABLE", op, json::Value(std::move(data)));
    }
    return refusal_response("DENIED", op, "CONTRIBUTION_UNKNOWN_QUERY");
}

namespace {

// Common data of EXPORT and VERIFY. The CSV text is left out: the answer carries the manifest, the
// receipt and what the verification found.
json::Value export_data(const c::ContributionExportResult& e, const c::ExportVerification& v) {
    json::Object data;
    data.insert_or_assign("manifest", value_or_empty(json::to_value(e.manifest)));
    data.insert_or_assign("provenance_receipt", value_or_empty(json::to_value(e.receipt)));
    data.insert_or_assign("verification", value_or_empty(json::to_value(v)));
    return json::Value(std::move(data));
}

}  // namespace

TresmillNativeResponse TresmillAdminRuntime::contribution_export(const ContributionExportRequest& request) {
    const std::string op = "EXPORT";
    if (request.schema_version != CONTRIBUTION_NATIVE_SCHEMA)
        return refusal_response("DENIED", op, "CONTRIBUTION_NATIVE_SCHEMA_UNSUPPORTED");
    auto authorized = require_admin_authorization_context();
    if (!authorized) return refusal_response("NOT_CONFIGURED", op, authorized.error());
    auto exported = authorized->service.export_contribution(authorized->native_subject, request.projection.query());
    if (!exported) return contribution_error_response(op, exported.error());
    // Checks the CSV, manifest and receipt just returned by the export. The result does not alter
    // the status, which stays EXPORTED, so a reader has to look at verification in the data.
    auto verification = c::ContributionService::verify_export(exported->csv, exported->manifest, exported->receipt);
    return success("EXPORTED", op, export_data(*exported, verification));
}

TresmillNativeResponse TresmillAdminRuntime::contribution_verify(const ContributionVerifyRequest& request) {
    const std::string op = "VERIFY";
    if (request.schema_version != CONTRIBUTION_NATIVE_SCHEMA)
        return refusal_response("DENIED", op, "CONTRIBUTION_NATIVE_SCHEMA_UNSUPPORTED");
    auto authorized = require_admin_authorization_context();
    if (!authorized) return refusal_response("NOT_CONFIGURED", op, authorized.error());
    // Tested after authorization, so a blank id sent without a session is answered NOT_CONFIGURED
    // and not with the missing id.
    if (c::is_blank_text(request.export_id))
        return refusal_response("DENIED", op, "CONTRIBUTION_EXPORT_ID_REQUIRED");
    // The files as they stand: what the verification finds is its answer.
    auto read = authorized->service.read_export(authorized->native_subject, request.export_id,
                                                c::ExportFiles::AsStored);
    if (!read) return contribution_error_response(op, read.error());
    auto verification = c::ContributionService::verify_export(read->csv, read->manifest, read->receipt);
    // VERIFIED says the check was carried out, not that it passed; its finding is under
    // verification.
    return success("VERIFIED", op, export_data(*read, verification));
}

}  // namespace tresmill_admin_runtime
