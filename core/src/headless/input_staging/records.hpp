// Staged-operation phases and staged input receipts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/input_records.hpp"
#include "headless/service/invocation/records.hpp"

namespace headless::input_staging {

// The phase, state and rollback disposition are plain strings, so the type itself does not limit
// their values, and code that branches on them must allow for an unexpected one.
struct LocalPhaseRecord {
    std::string key;
    std::string phase;
    std::string request_digest;
    headless::service::invocation::HeadlessInvocation invocation;
    std::string state;
    // Empty means no result is held, which in memory differs from holding a JSON null.
    std::optional<json::Value> result;
    std::string rollback_disposition;
};
// A member added to the struct also needs a JSON_F entry in records.cpp.
JSON_RECORD(LocalPhaseRecord);

struct StagedInputMaterialReceipt {
    std::string schema_version;
    std::string receipt_id;
    std::string staging_set;
    std::string principal;
    std::string session;
    std::string operation_id;
    headless::domain::CanonicalInputMaterial material;
    std::string content_digest;
};
JSON_RECORD(StagedInputMaterialReceipt);

}  // namespace headless::input_staging
