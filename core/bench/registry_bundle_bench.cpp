// The registry bundle is rebuilt on every control-plane opening: about 860 KB
// of compiled-in JSON read and checked, the catalog dominating.
#include <benchmark/benchmark.h>

#include "headless/registry/bundle.hpp"

static void BM_RegistryBundleEmbedded(benchmark::State& state) {
    for (auto _ : state) {
        // The bundle is a local of the loop body, so each pass pays for building it and for
        // tearing it down.
        auto bundle = headless::registry::HeadlessRegistryBundle::embedded();
        if (!bundle) state.SkipWithError(bundle.error().to_string().c_str());
        benchmark::DoNotOptimize(bundle);
    }
}
BENCHMARK(BM_RegistryBundleEmbedded)->Unit(benchmark::kMillisecond);

static void BM_ExecutionKnowledgeCatalogCheck(benchmark::State& state) {
    // Loaded once before the loop, so the catalog check is timed without the load. A failed load
    // returns early, because the loop reads three parts of the bundle.
    auto bundle = headless::registry::HeadlessRegistryBundle::embedded();
    if (!bundle) {
        state.SkipWithError("bundle does not load");
        return;
    }
    for (auto _ : state) {
        // The catalog is checked against two other parts of the same bundle.
        auto checked = headless::execution_knowledge::validate_catalog(
            bundle->execution_knowledge, bundle->execution_intelligence, bundle->executable_packs);
        benchmark::DoNotOptimize(checked);
    }
}
BENCHMARK(BM_ExecutionKnowledgeCatalogCheck)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
