// Works the real service holds where a step of a window comes next, and the
// requests the windows send it, made by hand: the store-service tests of
// receipts and of the references a step names share them.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "headless/domain/execution_records.hpp"
#include "headless/domain/work_records.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "service_process.hpp"

namespace store_service {
// Apart from the namespace of ServiceProcess, so that a test's own helper of
// the same name is never met by argument-dependent lookup.
namespace held_work {

using test_support::text_at;

inline json::Value send(const ServiceProcess& s, const std::string& command, json::Value payload) {
    static int n = 0;
    json::Object request;
    request.insert_or_assign("schema_version", "vandr.control-plane-request.v1");
    request.insert_or_assign("request_id", "store-service-test-" + std::to_string(++n));
    request.insert_or_assign("command", command);
    request.insert_or_assign("payload", std::move(payload));
    return parsed(exchange(s.socket(), json::Value(std::move(request)).to_compact() + "\n"));
}

inline json::Value ok(const ServiceProcess& s, const std::string& command, json::Value payload) {
    json::Value answer = send(s, command, std::move(payload));
    EXPECT_EQ(text_at(answer, {"status"}), "OK") << command << ": " << answer.to_compact();
    const json::Value* p = answer.get("payload");
    return p != nullptr ? *p : json::Value();
}

inline json::Value object(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
}

// What the desktop submits on the built-in runtime: a request with no
// inputs, to which a test adds what it names.
inline json::Value submission(std::initializer_list<std::pair<std::string, json::Value>> added = {}) {
    json::Value payload =
        object({{"raw_request", json::Value("Summarize the runtime registry")},
                {"runtime_id", json::Value("vandr.local.deterministic")},
                {"actor_id", json::Value("local-user:" + std::to_string(::geteuid()))},
                {"requested_capabilities", json::Value(json::Array{json::Value("INSPECT_RUNTIME")})},
                {"input_materials", json::Value(json::Array{})}});
    for (const auto& [k, v] : added) payload.as_object().insert_or_assign(k, v);
    return payload;
}

// A work the desktop submits on the built-in runtime, reserved: its work and execution ids.
inline std::pair<std::string, std::string> reserved_work(const ServiceProcess& s, const std::string& command) {
    const std::string work_id = text_at(ok(s, command, submission()), {"work_id"});
    const std::string execution_id =
        text_at(ok(s, "execution.reserve", object({{"work_id", json::Value(work_id)}})), {"execution_id"});
    EXPECT_FALSE(work_id.empty() || execution_id.empty());
    return {work_id, execution_id};
}

// A work the service holds at an exited execution with one recorded piece
// of evidence, left where a validation that is not the service's own comes
// next: waiting for a recorded validation, or for a reviewer once an
// executor's result was validated. The service has no road of its own to
// either (only a consumed user pack or an executor's validation leads
// there), so the test records it as such a step would, while the service
// is stopped.
struct HeldExecution {
    std::string work_id, execution_id, evidence_id;
};
inline HeldExecution hold_execution(ServiceProcess& service, headless::domain::WorkState held) {
    namespace d = headless::domain;
    const auto [work_id, execution_id] = reserved_work(service, "intent.submit");
    EXPECT_EQ(service.stop(), 0);
    std::string evidence_id;
    {
        // The service's own store, taken while the service is stopped.
        auto store = headless::storage::CanonicalStore::open(service.root(), "held-work-test");
        EXPECT_TRUE(store.has_value()) << store.error().to_string();
        if (!store) return {};
        auto lease = store->acquire_writer_lease_and_refresh();
        EXPECT_TRUE(lease.has_value());
        d::WorkProjection work = store->snapshot().works.at(work_id);
        d::ExecutionProjection exec = store->snapshot().executions.at(execution_id);
        const std::string result = R"({"summary":"seven runtimes"})";
        exec.state = d::ExecutionState::Exited;
        exec.started_at = exec.exited_at = headless::util::now_rfc3339();
        exec.exit_code = 0;
        exec.normalized_result = result;
        exec.normalized_result_digest = headless::util::sha256_prefixed(result);
        d::EvidenceRecord evidence;
        evidence.schema_version = "vandr.evidence.v1";
        // Named by its execution: a test may hold several.
        evidence.evidence_id = d::EvidenceId("evidence-of-" + execution_id);
        evidence.revision = 1;
        evidence.evidence_type = d::EvidenceType::ExecutionResult;
        evidence.requirement_id = "EXECUTION_RESULT";
        evidence.work_id = work.work_id;
        evidence.execution_id = exec.execution_id;
        evidence.validation_state = d::EvidenceValidationState::Valid;
        evidence.payload = parsed(result);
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
        auto value = [](const auto& r) { return json::to_value(r).value_or(json::Value()); };
        EXPECT_TRUE(store->append("EvidenceRecorded", ctx,
                                  object({{"evidence", value(evidence)}, {"execution", value(exec)}})).has_value());
        EXPECT_TRUE(store->append(type, ctx, object({{"execution", value(exec)}, {"work", value(work)}})).has_value());
        evidence_id = evidence.evidence_id.value;
        store->release_writer_lease();
    }
    EXPECT_TRUE(service.start()) << service.log_text();
    return {work_id, execution_id, evidence_id};
}

}  // namespace held_work
}  // namespace store_service
