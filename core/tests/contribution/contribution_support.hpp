// Fixtures of the contribution tests: a state root with an initialized
// service, a stand-in native verifier, a bootstrap policy and events written
// into the evidence ledger the way the asset store writes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contribution/authority.hpp"
#include "contribution/event.hpp"
#include "contribution/native_verifier.hpp"
#include "contribution/policy.hpp"
#include "contribution/service.hpp"
#include "ets/ledger.hpp"
#include "store_test_support.hpp"

namespace contribution_test {

using namespace contribution;
using store_test::TempDir;
namespace fs = std::filesystem;

// Shared by the config, both policies, the requests, the events and the query scope, so everything
// built here belongs to one organization unless a test changes a field.
inline constexpr std::string_view ORG = "org:acme";
inline constexpr std::string_view ADMIN_SUBJECT = "native-subject:alice";

// Answers for whoever the test says is at the keyboard.
class StandInVerifier final : public NativeCredentialVerifier {
public:
    // With `verified` false the verifier still answers with a value, and only the flag inside says
    // no; that is a different case from returning an error.
    explicit StandInVerifier(std::string subject, bool verified = true)
        : subject_(std::move(subject)), verified_(verified) {}
    // Goes up by one on each check(), so a test can tell whether the native layer was asked at
    // all.
    int calls = 0;

protected:
    // Callers arrive here through the base class's verify(), as issued_request() does. The
    // challenge is echoed back and the time is a constant, so repeated runs give the same answer.
    ContributionResult<NativeCredentialVerification> check(std::string_view challenge) override {
        ++calls;
        NativeCredentialVerification v;
        v.subject = subject_;
        v.adapter_id = std::string(NATIVE_ADAPTER_ID);
        v.method_class = std::string(NATIVE_METHOD_CLASS);
        v.challenge = std::string(challenge);
        v.verified_at = 1'700'000'000;
        v.verified = verified_;
        return v;
    }

private:
    std::string subject_;
    bool verified_;
};

// Makes a new verifier on each call, but copies of one config share theirs through the pointer. A
// test that needs the verifier a service uses has to keep the same config.
inline ContributionServiceConfig config_for(const fs::path& root, std::string subject = std::string(ADMIN_SUBJECT)) {
    ContributionServiceConfig c;
    c.state_root = root;
    c.organization_id = std::string(ORG);
    c.generator_identity = "vandr-engine:native-tresmill-admin";
    c.generator_version = "0.99.0";
    c.native_verifier = std::make_shared<StandInVerifier>(std::move(subject));
    return c;
}

// Gives every metric the same weight, so a weighted figure differs from the raw one by a single
// factor. The two lineage shares are 500 thousandths each, half for the originator and half for
// the derivative author.
inline ContributionPolicy policy(std::uint64_t revision = 1, std::uint64_t weight = 10) {
    ContributionPolicy p;
    p.schema_version = std::string(POLICY_SCHEMA);
    p.policy_id = "policy:weights";
    p.revision = revision;
    p.organization_id = std::string(ORG);
    // Turns the numbers from 0 to METRIC_COUNT - 1 into metrics, which relies on the enum being
    // numbered without gaps from zero.
    for (std::size_t m = 0; m < METRIC_COUNT; ++m) p.weights[static_cast<ContributionMetric>(m)] = weight;
    p.originator_lineage_share_milli = 500;
    p.derivative_author_lineage_share_milli = 500;
    p.created_by = "user:policy-author";
    p.created_at = 1;
    return p;
}

inline AdminBootstrapPolicy bootstrap_policy() {
    AdminBootstrapPolicy p;
    p.schema_version = std::string(BOOTSTRAP_POLICY_SCHEMA);
    p.policy_id = std::string(BOOTSTRAP_POLICY_ID);
    p.revision = 1;
    p.organization_id = std::string(ORG);
    p.enabled = true;
    p.native_adapter_id = std::string(NATIVE_ADAPTER_ID);
    p.native_method_class = std::string(NATIVE_METHOD_CLASS);
    p.initial_capabilities = {AdminCapability::ViewContribution, AdminCapability::ExportContribution,
                              AdminCapability::ManageAdminGrants};
    // Computed last because it covers the fields set above; a test that edits the policy
    // afterwards has to compute the digest again, unless a stale one is what it wants.
    p.policy_digest = *admin_bootstrap_policy_digest(p);
    return p;
}

// The verification is filled in by hand and no verifier has seen it; issued_request() swaps in one
// that the configured verifier gave.
inline AdminBootstrapRequest bootstrap_request(std::string subject = std::string(ADMIN_SUBJECT)) {
    AdminBootstrapRequest r;
    r.request_id = "request:bootstrap-1";
    r.organization_id = std::string(ORG);
    r.verification.subject = std::move(subject);
    r.verification.adapter_id = std::string(NATIVE_ADAPTER_ID);
    r.verification.method_class = std::string(NATIVE_METHOD_CLASS);
    r.verification.challenge = "challenge:1";
    r.verification.verified_at = 1'700'000'000;
    r.verification.verified = true;
    r.human_explicit_action = true;
    return r;
}

// Asset, revision and work are the same for every event, so two events differ only in what the
// caller passes. Keep `at` between 1 and 1000 if query() is meant to cover it.
inline ContributionEvent event(std::string id, ContributionEventKind kind, std::string actor, std::string credited,
                               std::uint64_t at) {
    ContributionEvent e;
    e.schema_version = std::string(EVENT_SCHEMA);
    e.semantic_event_id = std::move(id);
    e.kind = kind;
    e.actor_user_id = std::move(actor);
    e.credited_user_id = std::move(credited);
    e.organization_id = std::string(ORG);
    e.asset_id = "asset:pack-1";
    e.asset_revision = "revision:1";
    e.work_id = "work:w1";
    e.action_status = ContributionActionStatus::Completed;
    e.occurred_at = at;
    return e;
}

// Writes the event into the ledger under `root`; answers its record id.
inline std::string record(const fs::path& root, const ContributionEvent& e) {
    // Opens the ledger afresh on each call and lets it go on return, so no handle stays open
    // between events. Failures throw, which ends the test at the setup step with the cause in the
    // message.
    auto ledger = ets::EtsService::open(root);
    if (!ledger) throw std::runtime_error(ledger.error().to_string());
    auto request = into_ets_write_request(e, std::nullopt);
    if (!request) throw std::runtime_error(request.error().message);
    auto stored = ledger->record_event(std::move(*request));
    if (!stored) throw std::runtime_error(stored.error().to_string());
    return stored->record_id;
}

// `refs` are record ids as record() answers them. A weighted query also names the policy, with the
// id and revision that policy() uses by default; a raw one leaves the policy unset.
inline ContributionQuery query(std::vector<std::string> refs, ExportMode mode = ExportMode::RawOnly) {
    ContributionQuery q;
    q.scope = ContributionScope{ContributionScopeKind::Organization, std::string(ORG)};
    q.evidence_references = std::move(refs);
    q.period = ReportingPeriod{1, 1000};
    q.mode = mode;
    if (mode == ExportMode::Weighted) q.policy = PolicyRef{"policy:weights", 1};
    return q;
}

// A request carrying a verification the configured native layer issued.
inline AdminBootstrapRequest issued_request(const ContributionServiceConfig& c, std::string challenge = "challenge:1") {
    auto r = bootstrap_request();
    auto v = c.native_verifier->verify(challenge);
    if (!v) throw std::runtime_error(v.error().message);
    // Replaces the whole hand-filled verification, so subject, challenge and time all come from
    // the verifier's answer.
    r.verification = *v;
    return r;
}

// A service with one policy and a bootstrapped administrator.
inline ContributionService ready_service(const fs::path& root, ContributionServiceConfig config = {}) {
    // An empty state root is taken to mean that no config was passed. A config that has one is
    // used as it stands, and then `root` is ignored.
    if (config.state_root.empty()) config = config_for(root);
    auto s = ContributionService::initialize(config, {policy()});
    if (!s) throw std::runtime_error(s.error().message);
    // The request is issued by the verifier inside the same config the service was initialized
    // with, so both sides refer to one object.
    auto b = s->bootstrap_admin(bootstrap_policy(), issued_request(config));
    if (!b) throw std::runtime_error(b.error().message);
    return std::move(*s);
}

}  // namespace contribution_test
