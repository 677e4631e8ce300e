#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "portable_runtime/binding.hpp"
#include "portable_runtime/discovery.hpp"
#include "portable_runtime/execution.hpp"
#include "portable_runtime/registry.hpp"
#include "portable_runtime/result_import.hpp"
#include "portable_runtime/store.hpp"
#include "portable_runtime_fixtures.hpp"

namespace pr = portable_runtime;

namespace {

struct Runtime {
    pr::RuntimeDefinition definition;
    pr::AdapterManifest adapter;
};

Runtime runtime(std::string_view id) {
    auto r = *pr::load_portable_runtime_registry();
    Runtime out;
    out.definition = *std::ranges::find(r.runtime_definitions, id, &pr::RuntimeDefinition::runtime_definition_id);
    out.adapter = *std::ranges::find(r.adapters, out.definition.adapter_id, &pr::AdapterManifest::adapter_id);
    return out;
}

pr::PortableCandidateObservation observed(std::string identity = "ChatGPT.app") {
    pr::PortableCandidateObservation o;
    o.candidate_identity = std::move(identity);
    o.installation_or_account_reference = "installation-ref://applications/chatgpt";
    o.model_candidates = {"gpt-b", "gpt-a", "gpt-a"};
    o.capability_observations = {"GENERATE_TEXT"};
    o.availability_state = "READY";
    return o;
}

std::string discovery_error(const pr::RuntimeDefinition& d, std::vector<pr::PortableCandidateObservation> o,
                            bool timed_out = false, bool cancelled = false) {
    auto r = pr::resolve_portable_discovery(d, "env:1", std::move(o), "2026-12-01T00:00:00Z", timed_out, cancelled);
    return r ? r->state : "error:" + r.error();
}

pr::BindingSelection chosen(const pr::EnvironmentDiscoveryResult& d) {
    pr::BindingSelection s;
    s.selected_candidate_id = d.candidates.front().candidate_id;
    s.approval_reference = "approval-ref://person";
    s.model_reference = "gpt-a";
    s.handoff_transport = "MANUAL_APP_HANDOFF";
    s.result_return_transport = "CORRELATED_RESULT_IMPORT";
    s.confirmed_by_user = true;
    return s;
}

}  // namespace

TEST(PortableDiscovery, StatesAndIdentities) {
    auto chatgpt = runtime("chatgpt").definition;
    EXPECT_EQ(discovery_error(chatgpt, {}), "NO_CANDIDATE");
    EXPECT_EQ(discovery_error(chatgpt, {observed()}), "READY_FOR_SELECTION");
    EXPECT_EQ(discovery_error(chatgpt, {observed("a"), observed("b")}), "MULTIPLE_CANDIDATES");
    EXPECT_EQ(discovery_error(chatgpt, {observed(), observed()}), "error:PORTABLE_DISCOVERY_DUPLICATE_CANDIDATE");

    struct Case { std::function<void(pr::PortableCandidateObservation&)> edit; const char* state; };
    const Case cases[] = {
        {[](auto& o) { o.prerequisite_observations = {{"app", "MISSING"}}; }, "PREREQUISITE_MISSING"},
        {[](auto& o) { o.prerequisite_observations = {{"app", "NOT_APPLICABLE"}}; }, "READY_FOR_SELECTION"},
        {[](auto& o) { o.availability_state = "NOT_INSTALLED"; }, "CANDIDATE_FOUND"},
        {[](auto& o) { o.availability_state = "POLICY_BLOCKED"; }, "POLICY_BLOCKED"},
        {[](auto& o) { o.availability_state = "AUTHENTICATION_REQUIRED"; }, "PREREQUISITE_MISSING"},
        {[](auto& o) { o.availability_state = "SLEEPING"; }, "error:PORTABLE_DISCOVERY_AVAILABILITY_STATE_INVALID"},
        {[](auto& o) { o.capability_observations = {"SING"}; }, "error:PORTABLE_DISCOVERY_CAPABILITY_NOT_REGISTERED"},
        {[](auto& o) { o.credential_reference_candidates = {{"credential-ref://k", "API_KEY", true}}; },
         "error:PORTABLE_DISCOVERY_SECRET_MATERIAL_FORBIDDEN"},
        {[](auto& o) { o.installation_or_account_reference = " "; }, "error:PORTABLE_DISCOVERY_REFERENCE_REQUIRED"},
    };
    for (const auto& c : cases) {
        auto o = observed();
        c.edit(o);
        EXPECT_EQ(discovery_error(chatgpt, {o}), c.state);
    }

    auto both = pr::resolve_portable_discovery(chatgpt, "env:1", {observed()}, "t", true, true);
    EXPECT_EQ(both->state, "DISCOVERY_FAILED");
    EXPECT_EQ(both->diagnostics, std::vector<std::string>{"DISCOVERY_TIMEOUT"});
    EXPECT_EQ(both->candidates.size(), 1u);
    auto cancelled = pr::resolve_portable_discovery(chatgpt, "env:1", {observed()}, "t", false, true);
    EXPECT_EQ(cancelled->state, "DISCOVERY_FAILED");
    EXPECT_EQ(cancelled->diagnostics, std::vector<std::string>{"DISCOVERY_CANCELLED"});
    EXPECT_NE(cancelled->discovery_id, both->discovery_id);

    auto reordered = observed();
    reordered.model_candidates = {"gpt-a", "gpt-b"};
    reordered.availability_state = "NOT_INSTALLED";
    auto first = *pr::resolve_portable_discovery(chatgpt, "env:1", {observed()}, "t1", false, false);
    auto second = *pr::resolve_portable_discovery(chatgpt, "env:1", {reordered}, "t2", false, false);
    EXPECT_EQ(first.candidates[0].candidate_id, second.candidates[0].candidate_id);
    EXPECT_EQ(first.candidates[0].model_candidates, (std::vector<std::string>{"gpt-a", "gpt-b"}));
    auto again = *pr::resolve_portable_discovery(chatgpt, "env:1", {observed()}, "later", false, false);
    EXPECT_EQ(again.discovery_id, first.discovery_id);
    EXPECT_EQ(first.discovery_id.size(), 10u + 20u);
}

TEST(PortableBinding, ExplicitChoices) {
    auto [chatgpt, adapter] = runtime("chatgpt");
    auto d = *pr::resolve_portable_discovery(chatgpt, "env:1", {observed()}, "t", false, false);
    auto b = pr::create_portable_binding(chatgpt, adapter, d, chosen(d), "1765000000");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->model_reference, "gpt-a");
    EXPECT_EQ(b->binding_state, "BOUND");
    EXPECT_EQ(b->binding_id, *pr::portable_binding_identity(*b));
    auto reapproved = chosen(d);
    reapproved.session_reference = "session-ref://2";
    EXPECT_EQ(pr::create_portable_binding(chatgpt, adapter, d, reapproved, "later")->binding_id, b->binding_id);

    using Edit = std::function<void(pr::BindingSelection&)>;
    const std::pair<Edit, const char*> cases[] = {
        {[](auto& s) { s.confirmed_by_user = false; }, "PORTABLE_BINDING_EXPLICIT_SELECTION_REQUIRED"},
        {[](auto& s) { s.model_reference.reset(); }, "PORTABLE_BINDING_AMBIGUOUS_SELECTION"},
        {[](auto& s) { s.model_reference = "gpt-z"; }, "PORTABLE_BINDING_MODEL_MISMATCH"},
        {[](auto& s) { s.location_reference = "europe"; }, "PORTABLE_BINDING_LOCATION_MISMATCH"},
        {[](auto& s) { s.result_return_transport.reset(); }, "PORTABLE_BINDING_TRANSPORT_REQUIRED"},
        {[](auto& s) { s.selected_candidate_id = "candidate:none"; }, "PORTABLE_BINDING_CANDIDATE_NOT_FOUND"},
        {[](auto& s) { s.approval_reference = ""; }, "PORTABLE_BINDING_APPROVAL_REFERENCE_REQUIRED"},
    };
    for (const auto& [edit, code] : cases) {
        auto s = chosen(d);
        edit(s);
        EXPECT_EQ(pr::create_portable_binding(chatgpt, adapter, d, s, "t").error(), code);
    }

    auto with_org = observed();
    with_org.organization_reference = "org-ref://a";
    with_org.ambiguity_axes = {"SESSION"};
    auto od = *pr::resolve_portable_discovery(chatgpt, "env:1", {with_org}, "t", false, false);
    auto s = chosen(od);
    s.organization_reference = "org-ref://b";
    EXPECT_EQ(pr::create_portable_binding(chatgpt, adapter, od, s, "t").error(), "PORTABLE_BINDING_ORGANIZATION_MISMATCH");
    s.organization_reference.reset();
    EXPECT_EQ(pr::create_portable_binding(chatgpt, adapter, od, s, "t").error(), "PORTABLE_BINDING_AMBIGUOUS_SELECTION");
    s.session_reference = "session-ref://1";
    EXPECT_EQ(pr::create_portable_binding(chatgpt, adapter, od, s, "t")->organization_reference, "org-ref://a");

    // A cloud provider may take a location no candidate listed; a desktop application may not.
    auto [vertex, vertex_adapter] = runtime("vertex-ai");
    auto cloud = observed("gcloud-account");
    cloud.model_candidates.clear();
    auto vd = *pr::resolve_portable_discovery(vertex, "env:1", {cloud}, "t", false, false);
    auto vs = chosen(vd);
    vs.model_reference.reset();
    vs.location_reference = "us-central1";
    EXPECT_EQ(pr::create_portable_binding(vertex, vertex_adapter, vd, vs, "t")->location_reference, "us-central1");

    auto failed = *pr::resolve_portable_discovery(chatgpt, "env:1", {}, "t", false, false);
    EXPECT_EQ(pr::create_portable_binding(chatgpt, adapter, failed, chosen(d), "t").error(),
              "PORTABLE_BINDING_DISCOVERY_NOT_SELECTABLE");
}

namespace {

struct Prepared {
    Runtime rt = runtime("chatgpt");
    pr::UserApprovedBindingRecord binding;
    pr::AuthorityContract authority;
    pr::ApprovalContract approval;
    pr::BudgetReservation budget;
    pr::AdmissionObservation observation{"GENERATE_TEXT", true, true, true, false, "evidence://admission"};

    Prepared() {
        auto d = *pr::resolve_portable_discovery(rt.definition, "env:1", {observed()}, "t", false, false);
        binding = *pr::create_portable_binding(rt.definition, rt.adapter, d, chosen(d), "1765000000");
        authority = {std::string(64, 'a'), std::string(64, 'b'), "chatgpt", binding.binding_id, {"GENERATE_TEXT"}, false};
        approval = {"approval-1", "ACTIVE_UNCONSUMED", "chatgpt", binding.binding_id, {"GENERATE_TEXT"}, "person-ref://1",
                    false, std::nullopt};
        budget = {"budget-1", binding.binding_id, "chatgpt", "CALLS", 5, 4};
    }
    pr::PortableAdmissionDecision admit() const {
        return pr::admit_portable_runtime(rt.definition, binding, authority, approval, budget, observation);
    }
};

std::string denial(const pr::PortableAdmissionDecision& d) {
    return d.denial ? d.denial->gate + "/" + d.denial->reason_code : d.state;
}

}  // namespace

TEST(PortableAdmission, GatesInOrder) {
    Prepared p;
    auto admitted = p.admit();
    EXPECT_EQ(admitted.state, "EXECUTABLE");
    EXPECT_EQ(admitted.approval_id, "approval-1");
    EXPECT_FALSE(admitted.runtime_pass_claimed);

    using Edit = std::function<void(Prepared&)>;
    const std::pair<Edit, const char*> cases[] = {
        {[](auto& p) { p.authority.binding_id = "binding:other"; }, "AUTHORITY/AUTHORITY_OR_BINDING_MISMATCH"},
        {[](auto& p) { p.authority.source_grants_authority = true; }, "AUTHORITY/AUTHORITY_OR_BINDING_MISMATCH"},
        {[](auto& p) { p.observation.cancelled = true; p.observation.capability = "SING"; },
         "CANCELLATION/EXECUTION_CANCELLED"},
        {[](auto& p) { p.approval.capability_scope.clear(); }, "CAPABILITY/CAPABILITY_NOT_AUTHORIZED"},
        {[](auto& p) { p.observation.prerequisites_valid = false; }, "PREREQUISITES/PREREQUISITES_INVALID"},
        {[](auto& p) { p.observation.authenticated = false; }, "AUTHENTICATION/AUTHENTICATION_REQUIRED"},
        {[](auto& p) { p.approval.approval_state = "REVOKED"; }, "APPROVAL/APPROVAL_UNAVAILABLE"},
        {[](auto& p) { p.approval.consumed = true; }, "APPROVAL/APPROVAL_ALREADY_CONSUMED"},
        {[](auto& p) { p.approval.expires_at = "EXPIRED"; }, "APPROVAL/APPROVAL_EXPIRED"},
        {[](auto& p) { p.budget.authorized_units = 0; p.budget.consumed_units = 0; }, "BUDGET/BUDGET_EXHAUSTED"},
        {[](auto& p) { p.budget.consumed_units = 5; }, "BUDGET/BUDGET_EXHAUSTED"},
        {[](auto& p) { p.observation.adapter_ready = false; }, "ADAPTER/ADAPTER_NOT_READY"},
    };
    for (const auto& [edit, expected] : cases) {
        Prepared q;
        edit(q);
        auto d = q.admit();
        EXPECT_EQ(denial(d), expected);
        EXPECT_FALSE(d.approval_id);
        EXPECT_FALSE(d.budget_reservation_id);
    }
}

// Only the word "EXPIRED" expires an approval; any other text, a time long
// past included, is not read as a clock and passes the expiry gate.
TEST(PortableAdmission, OnlyTheWordExpiredExpiresAnApproval) {
    struct Case { std::optional<std::string> expires_at; const char* outcome; };
    const Case cases[] = {
        {std::nullopt, "EXECUTABLE"},
        {"EXPIRED", "APPROVAL/APPROVAL_EXPIRED"},
        {"2001-01-01T00:00:00Z", "EXECUTABLE"},
        {"2099-01-01T00:00:00Z", "EXECUTABLE"},
        {"tomorrow", "EXECUTABLE"},
        {"1", "EXECUTABLE"},
        {"", "EXECUTABLE"},
        {"expired", "EXECUTABLE"},
        {" EXPIRED", "EXECUTABLE"},
    };
    for (const auto& c : cases) {
        Prepared p;
        p.approval.expires_at = c.expires_at;
        EXPECT_EQ(denial(p.admit()), c.outcome) << c.expires_at.value_or("<absent>");
    }
}

TEST(PortableExecution, EnvelopesAndRegistration) {
    Prepared p;
    const std::string input = std::string(64, 'C');
    auto execution = pr::create_portable_execution_envelope(p.rt.definition, p.binding.binding_id, p.admit(), "exec-1",
                                                            "work-1", "corr-1", input, "2026-12-01T00:00:00Z");
    ASSERT_TRUE(execution) << execution.error();
    EXPECT_EQ(execution->adapter_id, "chatgpt-portable-adapter");
    Prepared denied;
    denied.observation.adapter_ready = false;
    EXPECT_EQ(pr::create_portable_execution_envelope(p.rt.definition, p.binding.binding_id, denied.admit(), "e", "w",
                                                     "c", input, "t").error(),
              "PORTABLE_EXECUTION_NOT_ADMITTED");
    EXPECT_EQ(pr::create_portable_execution_envelope(p.rt.definition, p.binding.binding_id, p.admit(), "e", "w", "c",
                                                     input.substr(1), "t").error(),
              "PORTABLE_EXECUTION_NOT_ADMITTED");

    pr::PortableHandoffAuthority authority{"work-1", "chatgpt", p.binding.binding_id, std::string(64, 'a'), "EXECUTABLE"};
    auto handoff = pr::create_portable_handoff_envelope(p.rt.definition, p.rt.adapter, p.binding, authority, *execution);
    ASSERT_TRUE(handoff) << handoff.error();
    EXPECT_EQ(handoff->packet_digest.size(), 64u);
    EXPECT_EQ(pr::create_portable_handoff_envelope(p.rt.definition, p.rt.adapter, p.binding, authority, *execution)
                  ->packet_digest,
              handoff->packet_digest);
    auto bypass = authority;
    bypass.admission_state = "DENIED_WITH_CAUSE";
    EXPECT_EQ(pr::create_portable_handoff_envelope(p.rt.definition, p.rt.adapter, p.binding, bypass, *execution).error(),
              "ADMISSION_BYPASS_DENIED");
    // Each refusal of the hand-off, in the order the checks run.
    using HandoffEdit = std::function<void(pr::UserApprovedBindingRecord&, pr::PortableHandoffAuthority&,
                                           pr::PortableExecutionEnvelope&)>;
    const std::pair<HandoffEdit, const char*> handoff_cases[] = {
        {[](auto&, auto& a, auto&) { a.work_id = " "; }, "LINEAGE_BROKEN"},
        {[](auto&, auto& a, auto&) { a.authority_digest = std::string(64, 'b'); }, "AUTHORITY_VIOLATION"},
        {[](auto&, auto&, auto& e) { e.work_id = "work-2"; }, "AUTHORITY_VIOLATION"},
        {[](auto&, auto& a, auto&) { a.binding_id = "binding:other"; }, "RUNTIME_AUTHORITY_VIOLATION"},
        {[](auto& b, auto&, auto&) { b.handoff_transport = "EMAIL_HANDOFF"; }, "PORTABLE_HANDOFF_TRANSPORT_MISMATCH"},
        {[](auto& b, auto&, auto&) { b.handoff_transport.reset(); }, "PORTABLE_HANDOFF_TRANSPORT_MISMATCH"},
        {[](auto& b, auto&, auto&) { b.result_return_transport.reset(); }, "PORTABLE_RESULT_RETURN_TRANSPORT_MISMATCH"},
    };
    for (const auto& [edit, code] : handoff_cases) {
        auto b = p.binding;
        auto a = authority;
        auto e = *execution;
        edit(b, a, e);
        auto refused = pr::create_portable_handoff_envelope(p.rt.definition, p.rt.adapter, b, a, e);
        EXPECT_EQ(refused ? "" : refused.error(), code);
    }
    auto ollama = runtime("ollama.local");
    EXPECT_EQ(pr::create_portable_handoff_envelope(ollama.definition, ollama.adapter, p.binding, authority, *execution)
                  .error(),
              "RUNTIME_AUTHORITY_VIOLATION");

    pr::PortableRuntimeStore store;
    store.schema_version = "2.0.0";
    store.runtime_definitions = {p.rt.definition};
    store.bindings = {p.binding};
    ASSERT_TRUE(pr::register_portable_execution(store, *execution));
    EXPECT_TRUE(pr::restore_portable_runtime_store(store));
    EXPECT_EQ(pr::register_portable_execution(store, *execution).error(), "PORTABLE_EXECUTION_AUTHORITY_REPLAY_REJECTED");
    auto reuse = *execution;
    reuse.execution_id = "exec-2";
    reuse.correlation_id = "corr-2";
    reuse.budget_reservation_id = "budget-2";
    EXPECT_EQ(pr::register_portable_execution(store, reuse).error(), "PORTABLE_EXECUTION_AUTHORITY_REPLAY_REJECTED");
    EXPECT_EQ(store.prepared_executions.size(), 1u);
}

namespace {

using portable_fixture::result_for;

pr::PortableExecutionEnvelope execution(std::string id) {
    return {id, "work-1", "chatgpt", "binding:1", "chatgpt-portable-adapter", "GENERATE_TEXT", std::string(64, 'a'),
            "approval-" + id, "budget-" + id, "corr-" + id, std::string(64, 'c'), "t"};
}

}  // namespace

TEST(PortableResultImport, ChecksAndReplay) {
    pr::ResultImportRegistry registry;
    auto e = execution("1");
    auto r = result_for(e, *json::parse(R"({"text":"hello","tokens":[1,2]})"));
    auto imported = pr::import_portable_result(e, r, registry);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(registry.result_digests.size(), 1u);
    EXPECT_EQ(pr::import_portable_result(e, r, registry).error(), "PORTABLE_RESULT_REPLAY_REJECTED");

    // The same digest under another execution is a replay; identifiers are
    // compared exactly, so the digest in upper case is another one.
    auto other = execution("2");
    auto replay = result_for(other, r.normalized_result);
    EXPECT_EQ(pr::import_portable_result(other, replay, registry).error(), "PORTABLE_RESULT_REPLAY_REJECTED");
    for (char& c : replay.result_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto upper = pr::import_portable_result(other, replay, registry);
    ASSERT_TRUE(upper) << upper.error();
    EXPECT_EQ(upper->result_digest, replay.result_digest);

    // The digest is the runtime's statement: its form is checked, not its
    // agreement with the result, which is kept as it came.
    auto third = execution("3");
    auto stated = result_for(third, *json::parse(R"({"text":"changed"})"));
    stated.result_digest = std::string(64, 'd');
    auto taken = pr::import_portable_result(third, stated, registry);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->result_digest, std::string(64, 'd'));
    auto fourth = execution("4");
    auto short_digest = result_for(fourth, r.normalized_result);
    short_digest.result_digest.pop_back();
    EXPECT_EQ(pr::import_portable_result(fourth, short_digest, registry).error(), "PORTABLE_RESULT_ENVELOPE_INVALID");

    using Edit = std::function<void(pr::PortableResultEnvelope&)>;
    const std::pair<Edit, const char*> cases[] = {
        {[](auto& r) { r.adapter_id = "x"; }, "PORTABLE_RESULT_EXECUTION_IDENTITY_MISMATCH"},
        {[](auto& r) { r.correlation_id = "x"; r.credential_values_recorded = true; }, "PORTABLE_RESULT_CORRELATION_MISMATCH"},
        {[](auto& r) { r.usage = *json::parse(R"({"meta":{"Access_Token":"x"}})"); }, "PORTABLE_RESULT_SECRET_MATERIAL_FORBIDDEN"},
        {[](auto& r) { r.usage = *json::parse(R"({"access_token_count":3})"); }, ""},
        {[](auto& r) { r.provider_metadata = *json::parse(R"([[{"h":["AUTHORIZATION: Bearer abc"]}]])"); },
         "PORTABLE_RESULT_SECRET_MATERIAL_FORBIDDEN"},
        {[](auto& r) { r.provider_metadata = *json::parse(R"(["authorization:bearer abc"])"); }, ""},
        // A private key block of any algorithm, at the start or inside a text.
        {[](auto& r) { r.normalized_result = json::Value("-----BEGIN PRIVATE KEY-----\nMIIE"); },
         "PORTABLE_RESULT_SECRET_MATERIAL_FORBIDDEN"},
        {[](auto& r) { r.normalized_result = *json::parse(R"({"key":"see\n-----BEGIN RSA PRIVATE KEY-----\nMIIE"})"); },
         "PORTABLE_RESULT_SECRET_MATERIAL_FORBIDDEN"},
        {[](auto& r) { r.usage = *json::parse(R"([{"k":"-----begin openssh private key-----"}])"); },
         "PORTABLE_RESULT_SECRET_MATERIAL_FORBIDDEN"},
        {[](auto& r) { r.provider_metadata = json::Value("-----BEGIN PGP PRIVATE KEY BLOCK-----"); },
         "PORTABLE_RESULT_SECRET_MATERIAL_FORBIDDEN"},
        {[](auto& r) { r.usage = json::Value("-----BEGIN PUBLIC KEY-----\nMIIB"); }, ""},
        {[](auto& r) { r.usage = json::Value("-----BEGIN CERTIFICATE-----\nprivate key-----"); }, ""},
        {[](auto& r) { r.status = "FAILED"; }, "PORTABLE_RESULT_ENVELOPE_INVALID"},
        {[](auto& r) { r.error_contract = pr::PortableErrorContract{"E", false, "m"}; }, "PORTABLE_RESULT_ENVELOPE_INVALID"},
        {[](auto& r) { r.status = "CANCELLED"; r.error_contract = pr::PortableErrorContract{"E", false, "m"}; }, ""},
        {[](auto& r) { r.status = "success"; }, "PORTABLE_RESULT_ENVELOPE_INVALID"},
        {[](auto& r) { r.evidence_refs.clear(); }, "PORTABLE_RESULT_ENVELOPE_INVALID"},
    };
    int n = 10;
    for (const auto& [edit, code] : cases) {
        auto fresh = execution(std::to_string(n++));
        auto candidate = result_for(fresh, *json::parse("{\"n\":" + std::to_string(n) + "}"));
        edit(candidate);
        pr::ResultImportRegistry empty;
        auto got = pr::import_portable_result(fresh, candidate, empty);
        EXPECT_EQ(got ? "" : got.error(), code);
        if (!got) {
            EXPECT_TRUE(empty.execution_ids.empty());
        }
    }
}
