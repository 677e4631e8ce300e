// Works the real service holds where a step of a window comes next, and the
// requests the windows send it, made by hand: the store-service tests of
// receipts and of the references a step names share them.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "headless/domain/work_enums.hpp"
#include "held_execution.hpp"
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

inline json::Value texts(const std::vector<std::string>& list) {
    json::Array a;
    for (const auto& t : list) a.push_back(json::Value(t));
    return json::Value(std::move(a));
}

// A validation the desktop records for an execution.
inline json::Value validation(const std::string& execution_id, const std::string& disposition,
                              const std::vector<std::string>& refs) {
    return object({{"execution_id", json::Value(execution_id)},
                   {"disposition", json::Value(disposition)},
                   {"evidence_references", texts(refs)}});
}

// A product asset of two bytes registered for the work, keyed by its id.
inline json::Value asset_registration(const std::string& work_id, const std::string& asset_id) {
    return object({{"work_id", json::Value(work_id)},
                   {"asset_id", json::Value(asset_id)},
                   {"asset_class", json::Value("REPORT")},
                   {"payload", json::Value(json::Array{json::Value(std::uint64_t(104)), json::Value(std::uint64_t(105))})},
                   {"idempotency_key", json::Value("key-" + asset_id)}});
}

// The events of the service's ledger, in order.
inline std::vector<json::Value> ledger_of(const ServiceProcess& s) {
    std::vector<json::Value> out;
    for (const auto& line : store_test::lines_of(store_test::slurp(s.ledger())))
        if (!line.empty()) out.push_back(parsed(line));
    return out;
}

// The types of the events that name the work in their context, in order.
inline std::vector<std::string> types_for(const std::vector<json::Value>& events, const std::string& work_id) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (text_at(e, {"work_id"}) == work_id) out.push_back(text_at(e, {"event_type"}));
    return out;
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
// of evidence, waiting for a recorded validation or for a reviewer
// (test_support::hold_execution_in_store, written while the service is
// stopped).
struct HeldExecution {
    std::string work_id, execution_id, evidence_id;
};
inline HeldExecution hold_execution(ServiceProcess& service, headless::domain::WorkState held) {
    const auto [work_id, execution_id] = reserved_work(service, "intent.submit");
    EXPECT_EQ(service.stop(), 0);
    auto evidence_id = test_support::hold_execution_in_store(service.root(), work_id, execution_id, held);
    EXPECT_TRUE(evidence_id.has_value()) << evidence_id.error();
    EXPECT_TRUE(service.start()) << service.log_text();
    return {work_id, execution_id, evidence_id.value_or("")};
}

}  // namespace held_work
}  // namespace store_service
