// The extra cost of a flattened member: AI model records (metadata flattened
// in) against a record that declares the same sixteen members itself.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai_settings/object_metadata.hpp"
#include "json/record.hpp"

namespace flatbench {

// The first twelve members take the names and order of the metadata values that models_text fills
// in, and the last four are the model's own. Both read benchmarks parse the same text, so a member
// renamed here would no longer match its key and the two runs would do different work.
struct PlainModel {
    std::string id, schema_version, created_at, updated_at, source, status, display_name, canonical_type;
    bool enabled = false;
    std::string provenance;
    std::optional<std::string> last_observed_at;
    std::string validation_state;
    std::string family;
    std::optional<std::string> provider_or_engine_id;
    std::string local_or_remote;
    std::optional<std::string> artifact_reference;
};
JSON_RECORD(PlainModel);
JSON_RECORD_DEF(PlainModel, json::Unknown::Skip, JSON_F(id), JSON_F(schema_version), JSON_F(created_at),
                JSON_F(updated_at), JSON_F(source), JSON_F(status), JSON_F(display_name), JSON_F(canonical_type),
                JSON_F(enabled), JSON_F(provenance), JSON_F(last_observed_at), JSON_F(validation_state),
                JSON_F(family), JSON_F(provider_or_engine_id), JSON_F(local_or_remote), JSON_F(artifact_reference));

}  // namespace flatbench

namespace {

// Built on the first call and then shared. The callers fetch it before their timed loops, so
// creating and encoding the 20000 records stays out of the figures.
const std::string& models_text() {
    static const std::string text = [] {
        std::vector<ai_settings::AIModelRecord> models;
        for (int i = 0; i < 20000; ++i) {
            ai_settings::AIModelRecord m;
            // These values go in by position. Most are strings, so two of them swapped would still
            // compile and only change the data.
            m.metadata = {"model-" + std::to_string(i), "1.0.0", "1767225600000", "1767225600001", "USER",
                          "REGISTERED", "Model " + std::to_string(i), "model", true, "MANUAL", std::nullopt,
                          "VALIDATED"};
            m.family = "family-" + std::to_string(i % 7);
            m.local_or_remote = "LOCAL";
            // Odd records carry a 71-character reference (7 for the prefix plus 64) and even ones
            // leave it unset, so both states of the optional are exercised.
            if (i % 2) m.artifact_reference = "sha256:" + std::string(64, 'a');
            models.push_back(std::move(m));
        }
        return json::to_compact(models).value();
    }();
    return text;
}

template <class T>
void BM_Read(benchmark::State& st) {
    const auto& text = models_text();
    for (auto _ : st) {
        // The result lives for one pass, so freeing its records is timed along with parsing them.
        auto r = json::from_text<std::vector<T>>(text);
        if (!r) st.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK_TEMPLATE(BM_Read, ai_settings::AIModelRecord)->Name("ReadFlattened")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Read, flatbench::PlainModel)->Name("ReadPlain")->Unit(benchmark::kMillisecond);

template <class T>
void BM_Write(benchmark::State& st) {
    // Decoding happens once, ahead of the loop, which leaves only encoding and the release of its
    // output in the measured time.
    const auto records = json::from_text<std::vector<T>>(models_text()).value();
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto out = json::to_compact(records).value();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
}
BENCHMARK_TEMPLATE(BM_Write, ai_settings::AIModelRecord)->Name("WriteFlattened")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Write, flatbench::PlainModel)->Name("WritePlain")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
