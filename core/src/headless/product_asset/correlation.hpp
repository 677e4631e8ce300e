// Product asset correlation and registration records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/work_enums.hpp"
#include "headless/runtime_selection/records.hpp"

namespace headless::product_asset {

struct EtsCorrelation {
    std::string record_ref;
    std::string canonical_digest;
    std::string consumption_result_digest;
    std::string legitimacy;
};
JSON_RECORD(EtsCorrelation);

struct ArtifactCorrelation {
    std::string artifact_ref;
    std::string digest;
    std::filesystem::path path;
    // Starts at zero through the braces, so a default-constructed record has no indeterminate
    // length.
    std::uint64_t byte_length = {};
};
JSON_RECORD(ArtifactCorrelation);

struct TresmillCorrelation {
    std::string asset_id;
    std::string revision_id;
    std::string operation_receipt_id;
    std::string state;
};
JSON_RECORD(TresmillCorrelation);

struct FinalReportCorrelation {
    std::string classification;
    std::string receipt_id;
    std::string closure_id;
    // Value-initialised to zero, whichever enumerator that is, so a default-constructed report
    // already carries a disposition that nobody chose.
    headless::domain::ClosureDisposition closure_disposition{};
    bool human_final_authority_claimed = {};
};
JSON_RECORD(FinalReportCorrelation);

// Ties the runtime, execution, artifact, validation and closure data of one work together. The
// nested records are held by value, so a copy of this record is independent, and their types must
// be defined above it.
struct ProductAssetCorrelationRecord {
    std::string schema_version;
    std::string work_id;
    // May be absent, unlike the actual runtime, which is a plain string; the two have different
    // types and cannot be compared directly.
    std::optional<headless::runtime_selection::TypedRuntimeReference> requested_runtime_ref;
    std::string actual_runtime_ref;
    std::string execution_id;
    ArtifactCorrelation artifact;
    headless::domain::ValidationDisposition validation{};
    EtsCorrelation ets;
    TresmillCorrelation tresmill;
    std::string work_receipt_id;
    std::string work_closure_id;
    FinalReportCorrelation final_report;
    std::string idempotency_key;
    std::string correlation_digest;
};
JSON_RECORD(ProductAssetCorrelationRecord);

// A product asset's bytes registered for a work; the payload is written as an
// array of byte values.
struct ProductAssetRegistrationRequest {
    std::string work_id;
    std::string asset_id;
    std::string asset_class;
    // The two bytes 0x48 and 0x69 are written as [72, 105], not as text or base64.
    std::vector<std::uint8_t> payload;
    std::string idempotency_key;
};
JSON_RECORD(ProductAssetRegistrationRequest);

}  // namespace headless::product_asset
