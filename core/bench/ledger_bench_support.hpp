// Writes a chained evidence ledger directly, one record per write request,
// for the benchmarks that need a large ledger (the service would re-read the
// file for each append); answers the record identifiers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ets/ledger.hpp"

namespace ledger_bench {

template <class MakeRequest>
std::vector<std::string> write_ledger(const std::filesystem::path& root, std::uint64_t n, MakeRequest make_request) {
    std::filesystem::create_directories(root / "ets/ledger");
    std::ofstream out(root / "ets/ledger/records.jsonl", std::ios::binary);
    std::vector<std::string> ids;
    std::string previous(64, '0');
    for (std::uint64_t i = 0; i < n; ++i) {
        ets::EtsWriteRequest r = make_request(i);
        ets::EtsRecord rec;
        rec.schema_version = std::string(ets::RECORD_SCHEMA_VERSION);
        rec.record_type = r.record_type;
        rec.sequence = i + 1;
        rec.subject_id = r.subject_id;
        rec.work_id = r.work_id;
        rec.execution_id = r.execution_id;
        rec.source_identity = r.source_identity;
        rec.authority_references = r.authority_references;
        rec.legitimacy_context = r.legitimacy_context;
        rec.payload = r.payload;
        rec.previous_record_digest = previous;
        rec.semantic_digest = ets::semantic_digest(r);
        rec.recorded_at = "unix:1765900000";
        rec.canonical_digest = ets::canonical_digest(rec);
        rec.record_id = std::string(ets::RECORD_ID_PREFIX) + rec.canonical_digest;
        rec.lineage_root_id = rec.record_id;
        previous = rec.canonical_digest;
        out << *json::to_compact(rec) << '\n';
        ids.push_back(rec.record_id);
    }
    return ids;
}

}  // namespace ledger_bench
