#include "held_execution.hpp"

#include <initializer_list>
#include <optional>
#include <utility>

#include "headless/domain/execution_records.hpp"
#include "headless/domain/work_records.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"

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

}  // namespace

std::expected<std::string, std::string> hold_execution_in_store(const std::filesystem::path& root,
                                                                const std::string& work_id,
                                                                const std::string& execution_id, d::WorkState held) {
    auto store = headless::storage::CanonicalStore::open(root, "held-execution");
    if (!store) return std::unexpected("the store at " + root.string() + " does not open: " + store.error().to_string());
    auto lease = store->acquire_writer_lease_and_refresh();
    if (!lease) return std::unexpected("the store's writer lease is not free: " + lease.error().to_string());
    const auto& snapshot = store->snapshot();
    auto wit = snapshot.works.find(work_id);
    auto eit = snapshot.executions.find(execution_id);
    if (wit == snapshot.works.end() || eit == snapshot.executions.end()) {
        store->release_writer_lease();
        return std::unexpected("the store holds no work " + work_id + " with execution " + execution_id);
    }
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
    std::expected<void, std::string> written;
    if (auto r = store->append("EvidenceRecorded", ctx,
                               object_of({{"evidence", value_of(evidence)}, {"execution", value_of(exec)}}));
        !r)
        written = std::unexpected("the evidence was not recorded: " + r.error().to_string());
    else if (auto s = store->append(type, ctx, object_of({{"execution", value_of(exec)}, {"work", value_of(work)}})); !s)
        written = std::unexpected("the execution was not recorded as " + type + ": " + s.error().to_string());
    store->release_writer_lease();
    if (!written) return std::unexpected(written.error());
    return evidence.evidence_id.value;
}

}  // namespace test_support
