// A pack store under a temporary product state root, an authority snapshot
// that grants what the tests ask, requests, and evidence-ledger decisions
// that allow a publication.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ets/ledger.hpp"
#include "headless/util/util.hpp"
#include "store_test_support.hpp"
#include "tresmill/authority.hpp"
#include "tresmill/publication.hpp"
#include "tresmill/store.hpp"

namespace tresmill {
inline void PrintTo(const TresmillError& e, std::ostream* os) { *os << code_name(e.code) << " \"" << e.message << "\""; }
}  // namespace tresmill

namespace pack_store_test {

namespace fs = std::filesystem;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;
using namespace tresmill;

inline TresmillDomain domain() {
    return {"domain:packs", "enterprise:acme", "appliance-domain:1", "storage-domain:1", "namespace:packs",
            "policy:1",     "entitlement-policy:1", "storage-policy:1", "retention-policy:1"};
}

inline AuthoritySnapshot snapshot(std::uint64_t revision = 1) {
    AuthoritySnapshot s;
    s.product_authority_ref = std::string(PRODUCT_SUCCESSOR_RELEASE_IDENTITY);
    s.enterprise_mapping_ref = "mapping:acme";
    s.appliance_instance_ref = "appliance:7";
    s.appliance_membership_ref = "membership:7";
    s.subject_ref = "user:ada";
    s.subject_authentication_ref = "authn:ada";
    s.service_ref = "service:sync";
    s.service_authentication_ref = "authn:sync";
    s.service_binding_ref = "binding:sync";
    s.runtime_binding_ref = "runtime:1";
    s.authority_ref = "authority:1";
    s.entitlement_ref = "entitlement:3";
    s.revision = revision;
    s.granted_operations = {TresmillOperation::CreateDerivative, TresmillOperation::RegisterAsset,
                            TresmillOperation::DownloadAsset, TresmillOperation::RebindReplacementAppliance,
                            TresmillOperation::AuthorizeDistribution, TresmillOperation::DistributeAsset};
    using VS = VerificationStatus;
    s.authentication_status = s.enterprise_binding_status = s.appliance_binding_status = s.membership_status =
        s.service_identity_status = s.runtime_binding_status = s.authority_status = s.entitlement_status =
            VS::Verified;
    return s;
}

inline OperationRequest request(std::string key = "idem:1",
                                TresmillOperation op = TresmillOperation::CreateDerivative) {
    OperationRequest r;
    r.operation = op;
    r.operation_id = "op:" + key;
    r.correlation_id = "corr:1";
    r.idempotency_key = std::move(key);
    r.enterprise_ref = "enterprise:acme";
    r.enterprise_mapping_ref = "mapping:acme";
    r.appliance_domain_ref = "appliance-domain:1";
    r.appliance_instance_ref = "appliance:7";
    r.appliance_membership_ref = "membership:7";
    r.actor_ref = "user:ada";
    r.actor_kind = ActorKind::Human;
    r.authentication_ref = "authn:ada";
    r.current_product_authority_ref = std::string(PRODUCT_SUCCESSOR_RELEASE_IDENTITY);
    r.runtime_binding_ref = "runtime:1";
    r.authority_ref = "authority:1";
    r.entitlement_ref = "entitlement:3";
    r.ets_ref = "ets_sha256_" + std::string(64, '0');
    r.request_revision = std::string(OPERATION_REQUEST_REVISION);
    return r;
}

// `r` made by the bound sync service, as a distribution's completion is.
inline OperationRequest as_service(OperationRequest r) {
    r.actor_kind = ActorKind::Service;
    r.actor_ref = "service:sync";
    r.authentication_ref = "authn:sync";
    r.service_binding_ref = "binding:sync";
    return r;
}

inline AssetSubmission submission(std::string asset_id = "asset:one", std::string payload = "pack bytes",
                                  std::string work = "work:1") {
    AssetSubmission s;
    s.asset_id = std::move(asset_id);
    s.work_ref = std::move(work);
    s.originating_artifact_ref = "artifact:1";
    s.asset_class = "USER_PACK";
    s.payload.assign(payload.begin(), payload.end());
    s.payload_digest = digest_payload(payload);
    return s;
}

inline json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
}

// Records an execution and, under it, the decision that allows `op` on `asset`
// in `work`; answers the decision's reference.
inline std::string record_decision(const fs::path& ets_root, const std::string& asset, const std::string& work,
                                   TresmillOperation op = TresmillOperation::CreateDerivative,
                                   std::string transition = {}, std::string appliance = "appliance:7",
                                   std::string entitlement = "entitlement:3") {
    auto ledger = ets::EtsService::open(ets_root);
    if (!ledger) return {};
    ets::EtsWriteRequest e;
    e.subject_id = asset;
    e.work_id = work;
    e.source_identity = "component:pack-store";
    e.authority_references = {"authority:a"};
    e.execution_id = "exec:" + asset;
    e.payload = object({{"outcome", "SUCCEEDED"}, {"status", "DONE"}});
    e.appliance_id = appliance;
    e.entitlement_reference = entitlement;
    e.record_type = ets::EtsRecordType::Execution;
    auto parent = ledger->record_event(e);
    if (!parent) return {};
    ets::EtsWriteRequest d = e;
    d.record_type = ets::EtsRecordType::Decision;
    d.parent_record_id = parent->record_id;
    d.decision_id = "decision:" + asset;
    d.payload = object({{"decision", "APPROVED"}});
    d.legitimacy_context = {{"transition", transition.empty() ? std::string(operation_scope_name(op)) : transition}};
    auto decision = ledger->record_event(d);
    return decision ? decision->record_id : std::string();
}

// Every file below `root` with its bytes (directories as entries of their own).
inline std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? std::string("<dir>") : slurp(e.path());
    }
    return out;
}

// Writes `bytes` at `path` as the store keeps its files (0600 unless `mode`
// says otherwise), whatever the umask: a file put back from a backup.
inline void put_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms::owner_read |
                                                                                      fs::perms::owner_write) {
    spit(path, bytes);
    fs::permissions(path, mode, fs::perm_options::replace);
}

// A journal as a transaction begun over `original` writes it, naming
// `cleanup` and `moves` and the event log's length: its identity is a digest
// anyone recomputes, so the tests write what a crash, an earlier build or a
// hand leaves.
inline TransactionJournal journal_of(const PersistedStore& original, std::vector<std::string> cleanup,
                                     std::uint64_t event_length, std::vector<RollbackMove> moves = {}) {
    TransactionJournal journal;
    journal.schema_version = std::string(JOURNAL_SCHEMA);
    journal.original_store_digest = *store_digest(original);
    journal.recovery_disposition = std::string(ROLL_BACK_DISPOSITION);
    journal.original_store = original;
    journal.cleanup_relative_paths = std::move(cleanup);
    journal.rollback_moves = std::move(moves);
    journal.event_length = event_length;
    journal.journal_id = *transaction_journal_id(journal.original_store_digest, journal.recovery_disposition,
                                                 journal.cleanup_relative_paths, journal.rollback_moves,
                                                 journal.event_length);
    return journal;
}

// Gives the journal at `journal` the time its writer wrote it, before
// `made`, the first file its transaction wrote: every transaction writes its
// journal first, and a rollback takes for its own only what was written since.
inline void journal_written_before(const fs::path& journal, const fs::path& made) {
    fs::last_write_time(journal, fs::last_write_time(made) - std::chrono::seconds(1));
}

// The object reference of the revision a publication of `s` makes.
inline std::string publication_object_ref(const AssetSubmission& s) {
    return headless::util::sha256_hex(publication_revision_id(s.asset_id, s.payload_digest));
}

struct Fixture {
    TempDir tmp;
    fs::path root() const { return tmp.path() / "product"; }
    fs::path ets_root() const { return tmp.path() / "ets-root"; }
    fs::path dir() const { return root() / "tresmill"; }
    fs::path object_file(const std::string& ref) const { return dir() / "storage/objects" / (ref + ".blob"); }
    fs::path staged_file(const std::string& ref) const { return dir() / "storage/staged" / (ref + ".stage"); }
    Fixture() { fs::create_directories(root()); }
    TresmillResult<LocalTresmillStore> open(std::uint64_t revision = 1) const {
        return LocalTresmillStore::open(root(), ets_root(), domain(), snapshot(revision));
    }
    // An admitted request whose evidence allows publishing `asset` from `work`.
    OperationAdmission admitted(const LocalTresmillStore& store, const std::string& key, const std::string& asset,
                                const std::string& work = "work:1") const {
        auto r = request(key);
        r.ets_ref = record_decision(ets_root(), asset, work);
        return *admit_operation(store, r);
    }
};

}  // namespace pack_store_test
