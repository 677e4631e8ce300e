// Contribution projection over 10,000 evidence references: the evidence set
// (one verified ledger read, every record rebuilt into its event and checked)
// and the crediting, raw and weighted; and the whole preview, which also reads
// the administrator authority and the contribution store.
// VANDR_BENCH_DIR chooses the directory (default: the system's temporary one).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contribution/authority.hpp"
#include "contribution/event.hpp"
#include "contribution/native_verifier.hpp"
#include "contribution/service.hpp"
#include "ets/ledger.hpp"
#include "ledger_bench_support.hpp"

namespace fs = std::filesystem;
using namespace contribution;

namespace {

// Used in the events, the policy, the bootstrap policy, the service config and the query scope
// alike; change it here only, so that they keep naming one organization.
constexpr std::string_view ORG = "org:bench";
constexpr std::string_view SUBJECT = "native-subject:bench";

// Stands in for a real credential check: it accepts whatever challenge it gets, echoes it back and
// names SUBJECT as the one verified. BM_Preview passes that same subject, so the two must stay
// equal.
class BenchVerifier final : public NativeCredentialVerifier {
protected:
    ContributionResult<NativeCredentialVerification> check(std::string_view challenge) override {
        return NativeCredentialVerification{std::string(SUBJECT), std::string(NATIVE_METHOD_CLASS),
                                            std::string(NATIVE_ADAPTER_ID), std::string(challenge), 1, true};
    }
};

// Builds the event from `i` alone, so each run gets the same ledger. The moduli set how many
// distinct values a field takes: 200 credited users, 500 assets, 97 works. For i = 5 the kind is
// DownstreamUsed, the credited user is user:author5 and the asset is asset:5.
ContributionEvent event_for(std::uint64_t i) {
    static constexpr ContributionEventKind kinds[] = {
        ContributionEventKind::Originated, ContributionEventKind::Published, ContributionEventKind::Downloaded,
        ContributionEventKind::UsedInWork, ContributionEventKind::Derived, ContributionEventKind::DownstreamUsed};
    ContributionEvent e;
    e.schema_version = std::string(EVENT_SCHEMA);
    e.semantic_event_id = "event:" + std::to_string(i);
    e.kind = kinds[i % std::size(kinds)];
    e.actor_user_id = "user:actor" + std::to_string(i % 13);
    e.credited_user_id = "user:author" + std::to_string(i % 200);
    e.organization_id = std::string(ORG);
    e.asset_id = "asset:" + std::to_string(i % 500);
    e.asset_revision = "revision:1";
    e.work_id = "work:" + std::to_string(i % 97);
    e.credited_team_id = "team:" + std::to_string(i % 7);
    e.actor_team_id = "team:" + std::to_string(i % 5);
    // Only this kind carries a lineage. The first number is 0 to 10 and the second 20 to 22, so
    // the two users never coincide: i = 5 gives origin5 and origin22.
    if (e.kind == ContributionEventKind::DownstreamUsed)
        e.lineage_user_ids = {"user:origin" + std::to_string(i % 11), "user:origin" + std::to_string(i % 3 + 20)};
    e.action_status = ContributionActionStatus::Completed;
    // With 10,000 events the times run from 1000 to 10999, inside the period that setup() queries;
    // a longer ledger must stay below its upper bound.
    e.occurred_at = 1000 + i;
    return e;
}

std::vector<std::string> write_ledger(const fs::path& root, std::uint64_t n) {
    return ledger_bench::write_ledger(root, n, [](std::uint64_t i) { return *into_ets_write_request(event_for(i), std::nullopt); });
}

// The service is optional because the struct is built first and the service is moved in once it
// has been initialized and bootstrapped.
struct Setup {
    fs::path root;
    std::optional<ContributionService> service;
    ContributionQuery query;
};

// The static is filled on the first call and shared by both benchmarks, however often the library
// reruns them. Both call it ahead of their timed loop, so writing the ledger is not measured.
Setup& setup() {
    static Setup s = [] {
        Setup out;
        const char* env = std::getenv("VANDR_BENCH_DIR");
        std::string tmpl = ((env ? fs::path(env) : fs::temp_directory_path()) / "vandr-contribution-bench-XXXXXX").string();
        // mkdtemp replaces the trailing X's in place, which is why the template is a mutable
        // string.
        out.root = ::mkdtemp(tmpl.data());
        auto ids = write_ledger(out.root, 10'000);
        ContributionServiceConfig config;
        config.state_root = out.root;
        config.organization_id = std::string(ORG);
        config.generator_identity = "vandr-engine:bench";
        config.generator_version = "0.99.0";
        config.native_verifier = std::make_shared<BenchVerifier>();
        ContributionPolicy policy;
        policy.schema_version = std::string(POLICY_SCHEMA);
        policy.policy_id = "policy:bench";
        policy.revision = 1;
        policy.organization_id = std::string(ORG);
        // Gives each metric its own nonzero weight (metric 0 gets 100, metric 3 gets 103). The
        // cast relies on the enum's values running from 0 without gaps.
        for (std::size_t m = 0; m < METRIC_COUNT; ++m) policy.weights[static_cast<ContributionMetric>(m)] = 100 + m;
        // The two lineage shares add up to 1000 thousandths.
        policy.originator_lineage_share_milli = 400;
        policy.derivative_author_lineage_share_milli = 600;
        policy.created_by = "user:bench";
        policy.created_at = 1;
        // There is no benchmark state here to report an error to, so a failed setup ends the
        // process.
        auto service = ContributionService::initialize(config, {policy});
        if (!service) std::abort();
        AdminBootstrapPolicy bp;
        bp.schema_version = std::string(BOOTSTRAP_POLICY_SCHEMA);
        bp.policy_id = std::string(BOOTSTRAP_POLICY_ID);
        bp.revision = 1;
        bp.organization_id = std::string(ORG);
        bp.enabled = true;
        bp.native_adapter_id = std::string(NATIVE_ADAPTER_ID);
        bp.native_method_class = std::string(NATIVE_METHOD_CLASS);
        bp.initial_capabilities = {AdminCapability::ViewContribution, AdminCapability::ManageAdminGrants};
        auto verification = *config.native_verifier->verify("challenge:bench");
        if (!service->bootstrap_admin(bp, {"request:bench", std::string(ORG), verification, true})) std::abort();
        out.service.emplace(std::move(*service));
        out.query.scope = {ContributionScopeKind::Organization, std::string(ORG)};
        out.query.evidence_references = std::move(ids);
        out.query.period = {1, 1'000'000};
        return out;
    }();
    return s;
}

// Argument 0 measures raw crediting, 1 weighted. The query is copied because BM_Preview reads the
// shared one, whose mode must stay as setup() left it.
void BM_ComputeProjection(benchmark::State& state) {
    auto& s = setup();
    auto query = s.query;
    query.mode = state.range(0) ? ExportMode::Weighted : ExportMode::RawOnly;
    // Has to match the id and revision of the policy that setup() registered.
    if (state.range(0)) query.policy = PolicyRef{"policy:bench", 1};
    // Read once, outside the loop, so the timing covers the projection without loading the store.
    auto store = read_store(s.service->store_file());
    for (auto _ : state) {
        auto p = compute_projection(*s.service, *store, query);
        if (!p) {
            state.SkipWithError(p.error().message.c_str());
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            break;
        }
        benchmark::DoNotOptimize(p->projection_digest);
    }
    state.counters["references"] = double(query.evidence_references.size());
}
BENCHMARK(BM_ComputeProjection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Preview(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        auto p = s.service->preview(SUBJECT, s.query);
        if (!p) {
            state.SkipWithError(p.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(p->projection_digest);
    }
}
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
