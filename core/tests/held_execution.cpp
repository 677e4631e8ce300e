#include "held_execution.hpp"

#include <initializer_list>
#include <optional>
#include <utility>

#include "headless/domain/execution_records.hpp"
#include "headless/domain/work_records.hpp"
#include "headless/product_asset/correlation.hpp"
#include "headless/storage/storage_fs.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "headless/work_state/transitions.hpp"
#include "json/record.hpp"
#include "platform/contract/private_files.hpp"

namespace test_support {

namespace d = headless::domain;

namespace {

json::Value object_of(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
}

template <class R>
json::Value value_of(const R& r) {
    return json::to_value(r).value_or(json::Value());
}

// The store at `root` with its writer lease held, released when it goes.
class LeasedStore {
public:
    explicit LeasedStore(const char* writer) : writer_(writer) {}
    LeasedStore(const LeasedStore&) = delete;
    LeasedStore& operator=(const LeasedStore&) = delete;
    ~LeasedStore() {
        if (leased_) store_->release_writer_lease();
    }
    // The lease is the open store's own: it is taken once the store stays where it is.
    std::expected<void, std::string> open(const std::filesystem::path& root) {
        auto store = headless::storage::CanonicalStore::open(root, writer_);
        if (!store) return std::unexpected("the store at " + root.string() + " does not open: " + store.error().to_string());
        store_.emplace(std::move(*store));
        auto lease = store_->acquire_writer_lease_and_refresh();
        if (!lease) return std::unexpected("the store's writer lease is not free: " + lease.error().to_string());
        lease_.emplace(std::move(*lease));
        leased_ = true;
        return {};
    }
    headless::storage::CanonicalStore* operator->() { return &*store_; }

private:
    const char* writer_;
    std::optional<headless::storage::CanonicalStore> store_;
    // Held while the store is written: its lock goes with it.
    std::optional<headless::storage::CanonicalWriterLease> lease_;
    bool leased_ = false;
};

}  // namespace

std::expected<std::string, std::string> hold_execution_in_store(const std::filesystem::path& root,
                                                                const std::string& work_id,
                                                                const std::string& execution_id, d::WorkState held) {
    LeasedStore store("held-execution");
    if (auto opened = store.open(root); !opened) return std::unexpected(opened.error());
    const auto& snapshot = store->snapshot();
    auto wit = snapshot.works.find(work_id);
    auto eit = snapshot.executions.find(execution_id);
    if (wit == snapshot.works.end() || eit == snapshot.executions.end())
        return std::unexpected("the store holds no work " + work_id + " with execution " + execution_id);
    d::WorkProjection work = wit->second;
    d::ExecutionProjection exec = eit->second;
    const std::string result = R"({"summary":"seven runtimes"})";
    exec.state = d::ExecutionState::Exited;
    exec.started_at = exec.exited_at = headless::util::now_rfc3339();
    exec.exit_code = 0;
    exec.normalized_result = result;
    exec.normalized_result_digest = headless::util::sha256_prefixed(result);
    d::EvidenceRecord evidence;
    evidence.schema_version = "vandr.evidence.v1";
    // Named by its execution: a store may hold several.
    evidence.evidence_id = d::EvidenceId("evidence-of-" + execution_id);
    evidence.revision = 1;
    evidence.evidence_type = d::EvidenceType::ExecutionResult;
    evidence.requirement_id = "EXECUTION_RESULT";
    evidence.work_id = work.work_id;
    evidence.execution_id = exec.execution_id;
    evidence.validation_state = d::EvidenceValidationState::Valid;
    evidence.payload = json::parse(result).value_or(json::Value());
    evidence.content_digest = *exec.normalized_result_digest;
    evidence.recorded_at = *exec.exited_at;
    evidence.record_digest = "sha256:" + std::string(64, '0');
    exec.evidence_references = {evidence.evidence_id.value};
    std::string type = "RuntimeExited";
    if (held == d::WorkState::ReviewPending) {
        type = "ExecutorValidationCommitted";
        exec.validation = d::ValidationDisposition::Passed;
        exec.executor_binding = d::ExecutorBinding{};
        exec.executor_binding->executor_id = "EXECUTOR_UNDER_REVIEW";
        exec.executor_binding->provider_id = "provider-under-review";
        exec.executor_binding->claim_boundary = "PROVIDER_EXECUTION_OBSERVED_HUMAN_FINAL_ACCEPTANCE_NOT_CLAIMED";
        exec.executor_call.call_state = d::ExecutorCallState::Succeeded;
        exec.executor_call.provider_call_performed = true;
        exec.executor_call.provider_request_reference = "provider-request-1";
    }
    work.state = held;
    const headless::storage::EventContext ctx{work.intent_id.value, work_id, execution_id, std::nullopt};
    if (auto r = store->append("EvidenceRecorded", ctx,
                                  object_of({{"evidence", value_of(evidence)}, {"execution", value_of(exec)}}));
        !r)
        return std::unexpected("the evidence was not recorded: " + r.error().to_string());
    if (auto r = store->append(type, ctx, object_of({{"execution", value_of(exec)}, {"work", value_of(work)}})); !r)
        return std::unexpected("the execution was not recorded as " + type + ": " + r.error().to_string());
    return evidence.evidence_id.value;
}

std::expected<void, std::string> validate_as_before_evidence_was_bound(const std::filesystem::path& root,
                                                                       const std::string& execution_id,
                                                                       const std::vector<std::string>& references) {
    LeasedStore store("an-earlier-build");
    if (auto opened = store.open(root); !opened) return std::unexpected(opened.error());
    const auto& snapshot = store->snapshot();
    auto eit = snapshot.executions.find(execution_id);
    if (eit == snapshot.executions.end()) return std::unexpected("the store holds no execution " + execution_id);
    d::ExecutionProjection exec = eit->second;
    auto wit = snapshot.works.find(exec.work_id.value);
    if (wit == snapshot.works.end()) return std::unexpected("the store holds no work " + exec.work_id.value);
    d::WorkProjection work = wit->second;
    if (work.product_asset_requirement != d::ProductAssetRequirement::Required)
        return std::unexpected("work " + work.work_id.value + " needs no product asset");
    const headless::storage::EventContext ctx{work.intent_id.value, work.work_id.value, execution_id, std::nullopt};
    auto record = [&](const char* type, d::WorkState to, bool with_execution) -> std::expected<void, std::string> {
        if (auto moved = headless::work_state::apply_work_state_transition(work, to, type); !moved)
            return std::unexpected(std::string(type) + " does not move work " + work.work_id.value + " on");
        work.updated_at = headless::util::now_rfc3339();
        json::Object payload;
        if (with_execution) payload.insert_or_assign("execution", value_of(exec));
        payload.insert_or_assign("work", value_of(work));
        if (auto r = store->append(type, ctx, json::Value(std::move(payload))); !r)
            return std::unexpected(std::string(type) + ": " + r.error().to_string());
        return {};
    };
    exec.evidence_references = references;
    exec.validation = d::ValidationDisposition::Passed;
    if (auto r = record("ValidationCompleted", d::WorkState::ValidationPassed, true); !r) return r;
    return record("ProductAssetRegistrationPending", d::WorkState::AssetRegistrationPending, true);
}

std::expected<void, std::string> bind_asset_as_the_build_before(const std::filesystem::path& root, const std::string& work_id,
                                                                const AssetAsked& asset) {
    namespace pa = headless::product_asset;
    LeasedStore store("the-build-before");
    if (auto opened = store.open(root); !opened) return std::unexpected(opened.error());
    const auto& snapshot = store->snapshot();
    auto wit = snapshot.works.find(work_id);
    if (wit == snapshot.works.end() || wit->second.state != d::WorkState::AssetRegistrationPending ||
        !wit->second.current_execution_id)
        return std::unexpected("the store holds no work " + work_id + " awaiting its product asset");
    const d::WorkProjection& work = wit->second;
    auto eit = snapshot.executions.find(work.current_execution_id->value);
    if (eit == snapshot.executions.end()) return std::unexpected("the store holds no execution of work " + work_id);
    const std::string digest = headless::util::sha256_prefixed(asset.bytes);
    const auto dir = root / headless::storage::PRODUCT_ASSETS_DIRECTORY;
    const auto path = dir / (digest.substr(digest.find(':') + 1) + ".bin");
    if (auto r = platform::contract::create_private_directory_all(dir); !r) return std::unexpected(r.error().message);
    if (auto r = platform::contract::atomic_replace_private_file(path, asset.bytes); !r) return std::unexpected(r.error().message);
    pa::ProductAssetCorrelationRecord rec;
    rec.schema_version = "vandr.product-asset-correlation.v1";
    rec.work_id = work_id;
    rec.actual_runtime_ref = work.runtime_id;
    rec.execution_id = eit->second.execution_id.value;
    rec.artifact = {"product-asset:" + asset.asset_id, digest, path, asset.bytes.size()};
    rec.validation = eit->second.validation;
    rec.final_report.classification = asset.asset_class;
    rec.idempotency_key = asset.idempotency_key;
    rec.work_receipt_id = headless::util::new_id("receipt");
    rec.work_closure_id = headless::util::new_id("closure");
    rec.tresmill = {asset.asset_id, "revision-1", rec.work_receipt_id, "REGISTERED"};
    rec.final_report.receipt_id = rec.work_receipt_id;
    rec.final_report.closure_id = rec.work_closure_id;
    rec.final_report.closure_disposition = d::ClosureDisposition::AwaitingHumanAcceptance;
    rec.final_report.human_final_authority_claimed = false;
    auto text = json::to_compact(rec);
    if (!text) return std::unexpected(text.error().to_string());
    rec.correlation_digest = headless::util::sha256_prefixed(*text);
    const headless::storage::EventContext ctx{work.intent_id.value, work_id, rec.execution_id, "the-build-before-registration"};
    if (auto r = store->append("ProductAssetBound", ctx, object_of({{"product_asset", value_of(rec)}})); !r)
        return std::unexpected("ProductAssetBound: " + r.error().to_string());
    return {};
}

}  // namespace test_support
