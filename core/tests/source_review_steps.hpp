// One source review driven step by step over the control plane's socket, as
// the pages do: a session, staged files, a plan pinned to the local model
// runtime, the submission, a person's decision and the one execution. Every
// step answers the whole envelope, so a test sees refusals as they are.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/input_staging/requests.hpp"
#include "headless/ipc/client.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/service/invocation/review_requests.hpp"
#include "json/record.hpp"
#include "json_members.hpp"

namespace test_support {

// Turns each stage of a review into one request built from a shared invocation record and returns
// the service's reply. Opening a session fills that record with the principal, session, authority
// and revision; later steps add their own idempotency key and, once a plan is kept, its reference.
// The revision moves only when a reply is passed to `ok`, so a test does that between steps or the
// next request carries the old one. `prepare` has to come before submitting, deciding or
// executing, because those read the plan it keeps.
inline std::uint64_t revision_of(const json::Value& v) {
    const json::Value* m = v.get("current_revision");
    // A missing member, or one of another kind such as a string or signed number, counts as
    // revision 0.
    return m && m->kind() == json::Value::Kind::UInt ? m->as_uint() : 0;
}

inline std::string refusal(const headless::ipc::ControlPlaneResponse& r) {
    return r.error ? r.error->code + " " + r.error->message : "<ok>";
}

// The id also names the file, so "notes" becomes "notes.txt". The content goes in byte for byte
// with no terminator: "line one\nline two\n" gives 18 bytes.
inline headless::input_staging::SelectedInputBytes review_file(std::string id, std::string content,
                                                               std::string media = "text/plain") {
    // `id` is copied, not moved, because the third member reads it again.
    return {id, "builder-input-materials-v1", id + ".txt", std::move(media),
            std::vector<std::uint8_t>(content.begin(), content.end())};
}

// Payloads copy the invocation when they are built, so a later step changes neither the key nor
// the revision of one already made. `send` touches none of that shared state.
class ReviewSteps {
public:
    // A session of `lifetime_seconds` opened for the review.
    explicit ReviewSteps(std::filesystem::path socket, std::string key = "builder-review-1",
                         std::uint64_t lifetime_seconds = 300)
        : socket_(std::move(socket)), key_(std::move(key)) {
        // The ASSERT inside returns from `open_session` only. The constructor still completes,
        // with the invocation left unfilled and the test marked as failed.
        open_session(lifetime_seconds);
    }

    // The test's own client: it waits as long as a loaded machine's slow disk
    // may keep the service at a step's durable writes, never the page's wait.
    headless::ipc::ControlPlaneClient client(std::chrono::seconds timeout = std::chrono::minutes(2)) const {
        return headless::ipc::ControlPlaneClient(socket_, timeout);
    }

    // A fresh session for the same person, as a page opens one when its own ran out.
    void open_session(std::uint64_t lifetime_seconds = 300) {
        json::Object open;
        open.insert_or_assign("allowed_operations", json::Array{json::Value("VALIDATE_CHANGE")});
        open.insert_or_assign("delegation_mode", "NONE");
        open.insert_or_assign("lifetime_seconds", lifetime_seconds);
        open.insert_or_assign("origin", "VANDR_GUI");
        auto r = send("local.session.open", json::Value(std::move(open)));
        ASSERT_EQ(r.status, "OK") << refusal(r);
        // Reached only after an OK, so a refused reopening leaves the earlier session's fields in
        // place. A successful one replaces session, authority and revision but keeps `plan`, so a
        // plan prepared before can still be submitted under the new session.
        invocation.schema_version = "vandr.headless-invocation.v1";
        invocation.request_id = "invocation-" + key_;
        invocation.correlation_id = "correlation-" + key_;
        invocation.principal = text_at(r.payload, {"session", "principal"});
        invocation.origin = "VANDR_GUI";
        invocation.session = text_at(r.payload, {"session", "session_id"});
        invocation.operation_id = "VALIDATE_CHANGE";
        invocation.expected_revision = revision_of(r.payload);
        invocation.authority_ref = text_at(r.payload, {"authority_ref"});
    }

    // The answer envelope, whatever its status.
    headless::ipc::ControlPlaneResponse send(std::string command, json::Value payload,
                                             std::chrono::seconds timeout = std::chrono::minutes(2)) {
        // The request id comes from the command alone, so two sends of "local.work.submit" both
        // carry "req-local.work.submit".
        auto r = client(timeout).send(
            {std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), "req-" + command, command, std::move(payload)});
        // Getting no envelope at all fails the test here, while a refusal passes through for the
        // caller to judge. The error is read only when there is no value.
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
        return r ? *r : headless::ipc::ControlPlaneResponse{};
    }
    // Follows the answer's revision as the page does.
    json::Value ok(const headless::ipc::ControlPlaneResponse& r) {
        // EXPECT lets the test go on, so a refused answer's payload is still returned.
        EXPECT_EQ(r.status, "OK") << refusal(r);
        // A refusal keeps the last good revision. An OK answer without a revision sets it to 0.
        if (r.status == "OK") invocation.expected_revision = revision_of(r.payload);
        return r.payload;
    }

    headless::ipc::ControlPlaneResponse stage(std::vector<headless::input_staging::SelectedInputBytes> inputs,
                                              std::string suffix = "") {
        // Set before the request copies the invocation. Staging twice with the same suffix repeats
        // the key; a different suffix makes a separate one.
        invocation.idempotency_key = key_ + suffix;
        headless::input_staging::LocalInputStageRequest req{invocation, std::move(inputs)};
        return send("local.work.stage-inputs", *json::to_value(req));
    }
    // Only builds the payload, so a test can alter it before sending. Build it after the staging
    // answer went through `ok`, since the revision is fixed here.
    json::Value plan_request(std::vector<std::string> refs, std::string runtime = "ollama.local",
                             std::string intent = "Check that the change keeps the retry limit.") {
        invocation.idempotency_key = key_ + "-prepare";
        json::Object ref;
        ref.insert_or_assign("runtime_definition_id", runtime);
        ref.insert_or_assign("runtime_class", "AI_MODEL_RUNTIME");
        ref.insert_or_assign("provider_id", "OLLAMA_LOCAL");
        ref.insert_or_assign("resource_id", runtime);
        ref.insert_or_assign("administrative_boundary", "LOCAL_MACHINE");
        ref.insert_or_assign("location", "LOCAL");
        ref.insert_or_assign("capabilities", json::Array{json::Value("GENERATE_TEXT")});
        ref.insert_or_assign("endpoint_revision", "r1");
        ref.insert_or_assign("freshness", "CURRENT");
        json::Object sel;
        sel.insert_or_assign("mode", "PIN");
        sel.insert_or_assign("runtime_class", "AI_MODEL_RUNTIME");
        sel.insert_or_assign("requested_runtime_ref", json::Value(std::move(ref)));
        sel.insert_or_assign("fallback_policy", "DENY");
        sel.insert_or_assign("scope", "THIS_WORK");
        sel.insert_or_assign("requesting_actor", invocation.principal);
        // Read from the same invocation that is serialized below, so the selection and the request
        // name the same revision: at 4, both say 4.
        sel.insert_or_assign("work_revision", invocation.expected_revision);
        sel.insert_or_assign("policy_context", "registry://runtime_selection_policy_registry");
        sel.insert_or_assign("binding_source", "USER_PIN");
        sel.insert_or_assign("required_capabilities", json::Array{json::Value("GENERATE_TEXT")});
        json::Object o;
        o.insert_or_assign("invocation", *json::to_value(invocation));
        o.insert_or_assign("raw_intent", intent);
        o.insert_or_assign("requested_capabilities", json::Array{json::Value("GENERATE_TEXT")});
        json::Array r;
        for (auto& x : refs) r.push_back(json::Value(x));
        o.insert_or_assign("staging_receipt_refs", std::move(r));
        o.insert_or_assign("runtime_selection", json::Value(std::move(sel)));
        return json::Value(std::move(o));
    }
    // Keeps the order of the list. A missing or non-array `receipts` gives an empty result.
    static std::vector<std::string> receipts(const json::Value& staged) {
        std::vector<std::string> out;
        if (const json::Value* list = staged.get("receipts"); list && list->is_array())
            for (const auto& r : list->as_array()) out.push_back(text_at(r, {"receipt_id"}));
        return out;
    }
    // Stages the files and prepares; keeps the plan.
    json::Value prepare(std::vector<headless::input_staging::SelectedInputBytes> files = {
                            review_file("notes", "line one\nline two\n")}) {
        // A statement of its own, because `plan_request` below reads the revision that this `ok`
        // has just moved.
        auto staged = ok(stage(std::move(files)));
        auto answer = ok(send("local.work.prepare", plan_request(receipts(staged))));
        // An answer without a plan leaves the previous one in place.
        if (const json::Value* p = answer.get("plan")) plan = *p;
        return answer;
    }
    // The answer comes back raw; pass it to `ok` before deciding, so the decision carries the new
    // revision.
    headless::ipc::ControlPlaneResponse submit(std::string suffix = "-submit") {
        invocation.plan_ref = text_at(plan, {"plan_id"});
        invocation.idempotency_key = key_ + suffix;
        json::Object o;
        o.insert_or_assign("invocation", *json::to_value(invocation));
        return send("local.work.submit", json::Value(std::move(o)));
    }
    headless::ipc::ControlPlaneResponse decide(const json::Value& pending, std::string decision,
                                               std::string suffix = "-approval", bool explicit_action = true) {
        invocation.plan_ref = text_at(plan, {"plan_id"});
        invocation.idempotency_key = key_ + suffix;
        headless::service::invocation::LocalApprovalDecisionRequest d;
        d.invocation = invocation;
        d.work_id = text_at(pending, {"work", "work_id"});
        d.approval_id = text_at(pending, {"approval", "approval_id"});
        // Taken from the kept plan, not from `pending`, so the decision names the plan prepared
        // here.
        d.plan_digest = text_at(plan, {"plan_digest"});
        // Only the exact text "GRANT" grants; anything else, even "grant", is sent as a rejection.
        d.decision = decision == "GRANT" ? headless::domain::ApprovalDecision::Grant
                                         : headless::domain::ApprovalDecision::Reject;
        d.actor_contract = "INTERACTIVE_VERIFIED_LOCAL_USER";
        d.explicit_action = explicit_action;
        return send("local.work.approval.decide", *json::to_value(d));
    }
    // Kept apart from sending so a test can hold, change or repeat the payload. `wait` is in
    // milliseconds, and `granted` must carry both the work and execution ids.
    json::Value execute_payload(const json::Value& granted, std::uint64_t wait = 65000,
                                std::string suffix = "-execute") {
        invocation.plan_ref = text_at(plan, {"plan_id"});
        invocation.idempotency_key = key_ + suffix;
        headless::service::invocation::LocalWorkExecuteRequest e;
        e.invocation = invocation;
        e.work_id = text_at(granted, {"work", "work_id"});
        e.execution_id = text_at(granted, {"execution", "execution_id"});
        e.plan_digest = text_at(plan, {"plan_digest"});
        e.response_wait_ms = wait;
        return *json::to_value(e);
    }
    // The execution as the page asks for it: a wait of up to 65 seconds, and
    // the writes after it.
    headless::ipc::ControlPlaneResponse execute(const json::Value& granted, std::string suffix = "-execute") {
        // The client waits 180 seconds against the 65 asked of the service, which leaves 115 for
        // the writes.
        return send("local.work.execute", execute_payload(granted, 65000, std::move(suffix)), std::chrono::minutes(3));
    }
    // `local.work.query` for one work (or every work, or every work whose
    // files carry `bundle_id`), under this session.
    headless::ipc::ControlPlaneResponse query(std::optional<std::string> work_id = std::nullopt,
                                              std::optional<std::uint64_t> report_revision = std::nullopt,
                                              std::optional<json::Value> bundle_id = std::nullopt) {
        invocation.idempotency_key = key_ + "-query";
        json::Object o;
        // Left out entirely when not given, whereas the two members below are always present and
        // hold an empty value instead. It is a `json::Value` so a test can send any kind.
        if (bundle_id) o.insert_or_assign("bundle_id", std::move(*bundle_id));
        o.insert_or_assign("invocation", *json::to_value(invocation));
        o.insert_or_assign("report_revision", report_revision ? json::Value(*report_revision) : json::Value());
        o.insert_or_assign("work_id", work_id ? json::Value(*work_id) : json::Value());
        return send("local.work.query", json::Value(std::move(o)));
    }

    // Public so a test can change a field between steps. A changed idempotency key does not last,
    // since each step that builds a request sets its own.
    headless::service::invocation::HeadlessInvocation invocation;
    json::Value plan;

private:
    std::filesystem::path socket_;
    std::string key_;
};

}  // namespace test_support
