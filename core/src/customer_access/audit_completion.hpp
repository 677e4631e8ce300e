#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/execution_records.hpp"

namespace customer_access {

struct AuditWorkCompletion {
    std::string schema_version;
    std::string operation;
    std::string outer_request_id;
    std::string request_digest;
    std::string customer_id;
    std::string installation_id;
    std::string release_manifest_digest;
    std::string principal;
    std::string session_id;
    std::string plan_id;
    headless::domain::WorkProjection work;
    headless::domain::ReceiptRecord receipt;
    headless::domain::ClosureRecord closure;
    std::uint64_t canonical_revision = {};
    std::string response_digest;
};
JSON_RECORD(AuditWorkCompletion);

}  // namespace customer_access
