// Creating and opening the contribution service, its store file, and the
// administrator authority operations (bootstrap, grant resolution, status).
#include "contribution/service.hpp"

#include <algorithm>
#include <cerrno>
#include <expected>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <sys/stat.h>

#include "contribution/authority.hpp"
#include "contribution/native_verifier.hpp"
#include "contribution/policy.hpp"
#include "contribution/service_state.hpp"
#include "headless/record_selection/store_selection.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/store_folder.hpp"

namespace contribution {

namespace fs = std::filesystem;

namespace {

// Both reading and writing go through this name, and the first temporary prefix below spells it
// out again, so renaming the file means changing both.
constexpr std::string_view STORE_FILE = "contribution-store.json";

// What the contribution store and the administrator authority keep in their
// folders: a folder holding anything else is not theirs to make private.
constexpr std::string_view STORE_FOLDER_ENTRIES[] = {STORE_FILE, "exports"};
// Temporary files: ".NAME.tmp-PID-N" of a write under way, and "STEM.tmp-NS"
// an earlier build's interrupted write left.
constexpr std::string_view STORE_FOLDER_TEMPORARIES[] = {".contribution-store.json.tmp-", "contribution-store.tmp-"};
// Permitted names come first, temporary prefixes second. Both are lists of text, so swapping them
// would compile and treat the prefixes as whole names.
constexpr platform::contract::StoreEntries STORE_FOLDER{STORE_FOLDER_ENTRIES, STORE_FOLDER_TEMPORARIES};
// bootstrap_admin takes the file name from admin_authority_store_path, so the name here has to
// stay the same as the one that function yields.
constexpr std::string_view AUTHORITY_FOLDER_ENTRIES[] = {"admin-authority-store.json"};
constexpr std::string_view AUTHORITY_FOLDER_TEMPORARIES[] = {".admin-authority-store.json.tmp-",
                                                              "admin-authority-store.tmp-"};
// Kept apart from the contribution store's list, so a file of one store does not pass as belonging
// in the other's folder.
constexpr platform::contract::StoreEntries AUTHORITY_FOLDER{AUTHORITY_FOLDER_ENTRIES, AUTHORITY_FOLDER_TEMPORARIES};

// A store's folder made private by the one rule: a folder that is not the
// store's own is refused as it stands, saying what stands there and how to
// clear it (its place is fixed, so no other folder is a way on).
ContributionResult<platform::contract::HeldFolder> make_store_folder(const fs::path& dir,
                                                                    const platform::contract::StoreEntries& entries) {
    // The result holds on to the folder, and callers reach files through its at(), not by building
    // the path again.
    auto made = platform::contract::make_store_folder_private(dir, entries, {});
    if (made) return std::move(*made);
    // permission_denied has two sources. A refusal by the folder rule has a message written for
    // the reader, which is passed on as InvalidContract; a refusal by the system has "(os error "
    // in its text and falls through to the I/O error below. Changing that wording in the platform
    // layer would mix up the two.
    if (made.error().code == std::errc::permission_denied && made.error().message.find("(os error ") == std::string::npos)
        return fail(ContributionErrorCode::InvalidContract, made.error().message);
    return std::unexpected(contribution_io_error(made.error().code));
}

// Checks the whole configuration before any file is touched and returns the first error found.
// Both initialize and open begin with it, so the later code relies on its rules: one organization
// throughout, and unique grant ids, credentials and users.
ContributionResult<void> check_config(const ContributionServiceConfig& c) {
    for (const auto* text : {&c.organization_id, &c.generator_identity, &c.generator_version})
        if (auto r = check_governed_reference(*text); !r) return r;
    auto bad_grant = [] { return fail(ContributionErrorCode::InvalidContract, "invalid or duplicate administrator grant"); };
    // These views point into the caller's configuration, which stays put for the whole call, so
    // the texts need no copies.
    std::set<std::string_view> grant_ids, credentials;
    for (const auto& g : c.admin_grants) {
        if (auto r = check_governed_reference(g.grant_id); !r) return r;
        if (auto r = check_stable_subject(g.subject_id); !r) return r;
        if (auto r = check_governed_reference(g.organization_id); !r) return r;
        if (auto r = check_governed_reference(g.scope.id); !r) return r;
        // Each grant has to belong to the configured organization, and revision 0 counts as never
        // set.
        if (g.organization_id != c.organization_id || g.revision == 0) return bad_grant();
        // An enabled grant without capabilities passes only when its scope is a single user; a
        // disabled grant may be empty under any scope.
        if (g.enabled && g.capabilities.empty() && g.scope.kind != ContributionScopeKind::User) return bad_grant();
        if (!is_digest_text(g.credential_digest)) return bad_grant();
        // insert reports false for a value already present, so the second of two grants sharing an
        // id is refused, and so is the second of two sharing a credential even if their ids
        // differ.
        if (!grant_ids.insert(g.grant_id).second || !credentials.insert(g.credential_digest).second) return bad_grant();
    }
    std::set<std::string_view> users;
    for (const auto& p : c.subjects) {
        if (auto r = check_stable_subject(p.user_id); !r) return r;
        // Organization and uniqueness share one message. The set of users is separate from the
        // grants' sets, so a person can be both a subject and the holder of a grant.
        if (p.organization_id != c.organization_id || !users.insert(p.user_id).second)
            return fail(ContributionErrorCode::InvalidContract, "invalid or duplicate contribution subject");
    }
    return {};
}

// lstat looks at the entry itself, where stat would report on the link's target. A path that does
// not exist gives false, so a first initialization passes.
bool is_link_entry(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Follows links, so a link whose target is missing counts as absent.
bool exists_following(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

// Looks at the root and at the two levels the service adds below it, each in turn, because a link
// at any of them would lead the store elsewhere. Callers run it before they read or create
// anything.
ContributionResult<void> check_state_links(const fs::path& root) {
    for (const auto& p : {root, root / "tresmill", root / "tresmill" / "contribution"})
        if (is_link_entry(p)) return fail(ContributionErrorCode::InvalidContract, "symlink contribution state root forbidden");
    return {};
}

// Whatever the ledger's own error was, callers see EvidenceInvalid with the ledger's text.
ContributionResult<ets::EtsService> open_ledger(const fs::path& root) {
    auto ledger = ets::EtsService::open(root);
    if (!ledger) return fail(ContributionErrorCode::EvidenceInvalid, ledger.error().to_string());
    return std::move(*ledger);
}

// A service's state over its store directory, with the evidence ledger opened.
ContributionResult<std::unique_ptr<ContributionService::State>> service_state(ContributionServiceConfig config,
                                                                              const fs::path& dir) {
    // The ledger comes first, so a ledger that will not open ends the call before any state is
    // built.
    auto ledger = open_ledger(config.state_root);
    if (!ledger) return std::unexpected(ledger.error());
    auto state = std::make_unique<ContributionService::State>();
    // The lock file lies beside the contribution folder, not in it, and so needs no place among
    // the entries that folder may hold.
    state->lock.file = config.state_root / "tresmill" / "contribution.lock";
    state->lock.directory = config.state_root / "tresmill" / "contribution";
    // The configuration is moved away here; the uses of config.state_root above have to stay
    // above.
    state->config = std::move(config);
    state->store_directory = dir;
    state->ledger.emplace(std::move(*ledger));
    return state;
}

}  // namespace

// The special members are defined here, where service_state.hpp supplies the State type: deleting
// through the unique_ptr needs the complete type. After a move the source has no state, and its
// accessors must not be called.
ContributionService::ContributionService(std::unique_ptr<State> state) : state_(std::move(state)) {}
ContributionService::ContributionService(ContributionService&&) noexcept = default;
ContributionService& ContributionService::operator=(ContributionService&&) noexcept = default;
ContributionService::~ContributionService() = default;

// The reference points into the State object, which a move of the service hands over without
// relocating, so it lasts until that state is destroyed.
const ContributionServiceConfig& ContributionService::config() const { return state_->config; }
const fs::path& ContributionService::store_directory() const { return state_->store_directory; }
fs::path ContributionService::store_file() const { return state_->store_directory / STORE_FILE; }
// Dereferences without a check because service_state fills the ledger before a service exists. The
// method is const, yet the ledger it gives out can be changed.
ets::EtsService& ContributionService::ledger() const { return *state_->ledger; }

namespace {

// Used by both creating and saving, so the file has the same pretty-printed form either way.
ContributionResult<std::string> store_text(const PersistedContributionStore& store) {
    auto text = json::to_pretty(store);
    if (!text) return fail(ContributionErrorCode::InvalidContract, text.error().to_string());
    return std::move(*text);
}

// Handed to both the replacing and the creating write, so they name a missing parent folder alike.
constexpr std::string_view STORE_PARENT_MISSING = "store parent missing";

}  // namespace

// Turns the store into text before it goes near the file, so a store that cannot be serialized
// leaves the old file as it was.
ContributionResult<void> save_store(const fs::path& store_directory, const PersistedContributionStore& store) {
    auto text = store_text(store);
    if (!text) return std::unexpected(text.error());
    return replace_store_file(store_directory / STORE_FILE, *text, STORE_PARENT_MISSING);
}

// Accepts a file in stages: size limit, JSON form, schema, then each policy. Only a store that
// passed them all is returned. The organization is not compared here; open does that.
ContributionResult<PersistedContributionStore> read_store(const fs::path& store_file) {
    auto bytes = platform::contract::read_private_file(store_file, platform::contract::MAX_STORE_DOCUMENT_BYTES);
    if (!bytes) return std::unexpected(contribution_read_error(bytes.error()));
    auto store = json::from_bytes<PersistedContributionStore>(*bytes, json::Nesting::ReadValues);
    if (!store)
        return fail(ContributionErrorCode::StoreIntegrity, "invalid contribution store: " + store.error().to_string());
    if (store->schema_version != STORE_SCHEMA)
        return fail(ContributionErrorCode::StoreIntegrity, "unsupported contribution store schema");
    // Goes through every revision, not just the newest. One invalid policy fails the whole store,
    // with the policy's own error.
    for (const auto& [id, revisions] : store->policies) {
        for (const auto& [revision, policy] : revisions)
            if (auto r = validate_policy(policy); !r) return std::unexpected(r.error());
    }
    return std::move(*store);
}

// Creates the store once and opens a service over it. The checks run first, then the folder, then
// the file, so a bad configuration leaves nothing on disk.
ContributionResult<ContributionService> ContributionService::initialize(ContributionServiceConfig config,
                                                                        const std::vector<ContributionPolicy>& policies) {
    if (auto r = check_config(config); !r) return std::unexpected(r.error());
    if (auto r = check_state_links(config.state_root); !r) return std::unexpected(r.error());
    auto dir = config.state_root / "tresmill" / "contribution";
    // Turns away the ordinary repeat before any folder is touched. It does not settle a race; the
    // creating write below does.
    if (exists_following(dir / STORE_FILE))
        return fail(ContributionErrorCode::StoreAlreadyExists, "contribution store already initialized");
    auto held = make_store_folder(dir, STORE_FOLDER);
    if (!held) return std::unexpected(held.error());
    // Within the store's own folder, the one looked at: never one put at its
    // path since.
    if (auto r = platform::contract::create_private_directory_all(held->at("exports")); !r)
        return std::unexpected(contribution_io_error(r.error().code));
    // The policies are checked into a store only after the folders exist. If that fails, folders
    // are left without a store file, and initialize can be called again.
    auto store = build_contribution_store(config.organization_id, policies);
    if (!store) return std::unexpected(store.error());
    auto text = store_text(*store);
    if (!text) return std::unexpected(text.error());
    // Of two processes initializing at once, the second finds the first's store.
    auto created = create_store_file(held->at(STORE_FILE), *text, STORE_PARENT_MISSING);
    // Two different outcomes: an error means the write failed, while a false value means it went
    // well but a store file already stood there and was left alone.
    if (!created) return std::unexpected(created.error());
    if (!*created) return fail(ContributionErrorCode::StoreAlreadyExists, "contribution store already initialized");
    // The store file exists from here on. If the ledger then fails to open, a second initialize
    // would report StoreAlreadyExists, and open is the call to use.
    auto state = service_state(std::move(config), dir);
    if (!state) return std::unexpected(state.error());
    return ContributionService(std::move(*state));
}

// Never creates the store: a missing file is StoreNotInitialized, so a mistyped state root does
// not quietly become a new empty store.
ContributionResult<ContributionService> ContributionService::open(ContributionServiceConfig config) {
    if (auto r = check_config(config); !r) return std::unexpected(r.error());
    if (auto r = check_state_links(config.state_root); !r) return std::unexpected(r.error());
    auto dir = config.state_root / "tresmill" / "contribution";
    if (!exists_following(dir / STORE_FILE))
        return fail(ContributionErrorCode::StoreNotInitialized, "contribution store requires explicit initialization");
    // Read only to be checked: neither this copy nor any part of it is kept in the service's
    // state.
    auto store = read_store(dir / STORE_FILE);
    if (!store) return std::unexpected(store.error());
    // Has to come before the configuration is moved into the state below.
    if (store->organization_id != config.organization_id)
        return fail(ContributionErrorCode::StoreIntegrity, "contribution store organization mismatch");
    auto state = service_state(std::move(config), dir);
    if (!state) return std::unexpected(state.error());
    return ContributionService(std::move(*state));
}

ContributionResult<PersistedAdminAuthorityStore> ContributionService::load_admin_authority_store() const {
    const auto& root = state_->config.state_root;
    // The existence test comes before the path check, so an installation without an administrator
    // gets AuthorityNotInitialized and not a complaint about its path.
    auto file = admin_authority_store_path(root);
    if (!exists_following(file))
        return fail(ContributionErrorCode::AuthorityNotInitialized, "administrator authority requires explicit bootstrap");
    // Runs before the file's contents are read.
    if (auto r = check_admin_state_path(root); !r) return std::unexpected(r.error());
    return contribution::read_admin_authority_store(file, state_->config.organization_id);
}

namespace {

AdminAuthorityStatus status_of(const PersistedAdminAuthorityStore& store) {
    AdminAuthorityStatus s;
    s.organization_id = store.organization_id;
    // Which grants count as active is decided by active_grant_user_ids; the result can name a user
    // more than once.
    s.active_user_ids = headless::record_selection::active_grant_user_ids(store.grants);
    // unique only drops neighbours that are equal, so the sort has to come first. From b, a, b the
    // sort makes a, b, b, and what remains is a, b with a count of 2.
    std::ranges::sort(s.active_user_ids);
    auto dup = std::ranges::unique(s.active_user_ids);
    s.active_user_ids.erase(dup.begin(), dup.end());
    s.active_grant_count = s.active_user_ids.size();
    // The same form bootstrap_admin writes into a grant's policy_reference, so the two texts can
    // be compared directly.
    s.policy_reference = store.policy.policy_id + "@" + std::to_string(store.policy.revision);
    s.store_digest = store.store_digest;
    s.bootstrap_state = store.bootstrap_state;
    return s;
}

}  // namespace

ContributionResult<AdminAuthorityStatus> ContributionService::admin_authority_status() const {
    // Having no authority store is a normal answer here, not an error as it is in
    // load_admin_authority_store, so a caller can ask whether bootstrap is still to be done.
    if (!exists_following(admin_authority_store_path(state_->config.state_root))) {
        AdminAuthorityStatus s;
        s.organization_id = state_->config.organization_id;
        s.bootstrap_state = AdminBootstrapState::Uninitialized;
        return s;
    }
    auto store = load_admin_authority_store();
    if (!store) return std::unexpected(store.error());
    return status_of(*store);
}

ContributionResult<AdminGrant> ContributionService::resolve_admin_grant(std::string_view native_subject,
                                                                        AdminCapability capability,
                                                                        const ContributionScope& scope) const {
    // Loaded from disk for each call and not cached, so a grant changed in the file takes effect
    // at the next resolution.
    auto store = load_admin_authority_store();
    if (!store) return std::unexpected(store.error());
    return authorize_admin_capability(*store, native_subject, capability, scope, state_->config.subjects);
}

// Makes the first administrator, once. The request and policy are checked before the lock is
// taken, the grant and store are built in memory, and a single creating write makes them take
// effect. A failure before that write leaves no authority store behind.
ContributionResult<AdminBootstrapResult> ContributionService::bootstrap_admin(AdminBootstrapPolicy policy,
                                                                              AdminBootstrapRequest request) {
    // A reference into the state's configuration, still good after policy is moved from further
    // down.
    const auto& org = state_->config.organization_id;
    if (auto r = check_governed_reference(request.request_id); !r) return std::unexpected(r.error());
    if (auto r = check_governed_reference(request.organization_id); !r) return std::unexpected(r.error());
    if (auto r = validate_admin_bootstrap_policy(policy); !r) return std::unexpected(r.error());
    if (auto r = verify_native_credential(request.verification, policy); !r) return std::unexpected(r.error());
    // The flag, the enabled policy and both organizations are judged together and give one error,
    // so the caller does not learn which of them failed.
    if (!request.human_explicit_action || !policy.enabled || request.organization_id != org ||
        policy.organization_id != org)
        return fail(ContributionErrorCode::BootstrapDenied, "initial administrator bootstrap policy denied");
    // A caller's verification counts only when this process's native layer issued it.
    auto& verifier = state_->config.native_verifier;
    // Without a native verifier nothing can confirm the verification, so bootstrap is refused,
    // with the same error as a failed confirmation.
    if (!verifier)
        return fail(ContributionErrorCode::CredentialVerificationDenied,
                    "native credential verification did not satisfy bootstrap policy");
    if (!verifier->confirm(request.verification))
        return fail(ContributionErrorCode::CredentialVerificationDenied,
                    "native credential verification did not satisfy bootstrap policy");
    // Points into the request parameter, which therefore must not be moved from before the last
    // use below.
    const auto* own = &request.verification;

    // Held until the function returns, through the early returns as well, so bootstraps in this
    // process take turns over the check and the write.
    auto guard = ProcessLockGuard::take(state_->lock);
    if (!guard) return std::unexpected(guard.error());
    const auto& root = state_->config.state_root;
    if (auto r = check_admin_state_path(root); !r) return std::unexpected(r.error());
    auto file = admin_authority_store_path(root);
    // The existing store is read before the refusal: a damaged one reports its own error, and only
    // a readable one is called a completed bootstrap.
    if (exists_following(file)) {
        auto existing = contribution::read_admin_authority_store(file, org);
        if (!existing) return std::unexpected(existing.error());
        return fail(ContributionErrorCode::BootstrapReplayDenied, "initial administrator bootstrap already completed");
    }
    auto held = make_store_folder(file.parent_path(), AUTHORITY_FOLDER);
    if (!held) return std::unexpected(held.error());

    // One moment for the grant, the binding and the events: the time of the verification, not of
    // the write.
    auto at = own->verified_at;
    // From here on only the digest is used for grant and binding; the native subject itself is not
    // put into either.
    auto subject_digest = digest_native_subject(own->subject);
    // The user id is formed from organization, subject digest and policy digest, and the grant id
    // from the user id, so this order is fixed. It also needs policy before it is moved from.
    auto user_id = form_admin_user_id(org, subject_digest, policy.policy_digest);
    auto grant_id = form_admin_grant_id(org, user_id);
    AdminGrant grant;
    grant.grant_id = grant_id;
    grant.subject_id = user_id;
    grant.organization_id = org;
    // The first administrator's scope is the whole organization, whose id serves as the scope's
    // id.
    grant.scope = ContributionScope{ContributionScopeKind::Organization, org};
    // A copy, since the policy itself still goes into the store below with its capabilities
    // intact.
    grant.capabilities = policy.initial_capabilities;
    grant.credential_digest = subject_digest;
    grant.enabled = true;
    grant.revision = 1;
    grant.issued_by = "bootstrap:initial";
    grant.issued_at = at;
    // Policy id "base" at revision 3 gives "base@3", the form status_of reports.
    grant.policy_reference = policy.policy_id + "@" + std::to_string(policy.revision);
    grant.evidence_reference = "evidence:admin-grant:" + grant_id;
    // The built grant has to pass the check for stored grants before it goes into the store. The
    // caller has already had its input checked, so a failure here is reported as
    // AuthorityIntegrity and not as a fault in the request.
    if (auto r = check_canonical_admin_grant(grant, org); !r)
        return fail(ContributionErrorCode::AuthorityIntegrity, "invalid canonical administrator grant");

    PersistedAdminAuthorityStore store;
    store.schema_version = std::string(AUTHORITY_STORE_SCHEMA);
    store.organization_id = org;
    store.bootstrap_state = AdminBootstrapState::Initialized;
    // The last use of policy in this function: every value needed from it has been taken above.
    store.policy = std::move(policy);
    // Filled by position: digest, user id, organization, active, revision 1, creation time. The
    // digest is both key and first member.
    store.subject_bindings[subject_digest] = PersistedAdminSubjectBinding{subject_digest, user_id, org, true, 1, at};
    store.grants[grant_id] = {grant};
    // Set before the events are appended, since appending works on this store.
    store.next_event_sequence = 1;
    // The list's order is the order in which the events are recorded, from the request to the
    // finished grant. They are all appended in memory, so a failure partway writes nothing.
    for (auto kind : {AdminAuthorityEventKind::BootstrapRequested, AdminAuthorityEventKind::CredentialVerified,
                      AdminAuthorityEventKind::BootstrapAuthorized, AdminAuthorityEventKind::UserIdFormed,
                      AdminAuthorityEventKind::AdminGrantCreated})
        if (auto r = append_admin_authority_event(store, kind, std::nullopt, user_id, grant_id, at, request.request_id);
            !r)
            return std::unexpected(r.error());
    // Another process may have bootstrapped since the check above (the lock
    // is this process's own): the first store written stays, and this is a replay.
    auto created = create_admin_authority_store(held->at(file.filename()), store);
    if (!created) return std::unexpected(created.error());
    // False means another store file was there first. It is read as in the check above, so a
    // damaged file and a completed bootstrap stay two different errors.
    if (!*created) {
        auto existing = contribution::read_admin_authority_store(file, org);
        if (!existing) return std::unexpected(existing.error());
        return fail(ContributionErrorCode::BootstrapReplayDenied, "initial administrator bootstrap already completed");
    }
    // Built after the store is written, so the state and digest come from the store as it stands
    // after that call. The evidence begins with the grant's own reference, and the event ids
    // follow in their recorded order.
    AdminBootstrapResult result{store.bootstrap_state, user_id, grant, {grant.evidence_reference}, store.store_digest};
    for (const auto& event : store.events) result.evidence_references.push_back(event.event_id);
    return result;
}

}  // namespace contribution
