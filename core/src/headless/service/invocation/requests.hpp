// Local requests that carry an invocation header to the control-plane service,
// and the request that opens a local operation session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "headless/domain/reuse_records.hpp"
#include "headless/domain/work_enums.hpp"
#include "headless/runtime_selection/records.hpp"
#include "headless/service/invocation/records.hpp"
#include "json/record.hpp"

namespace headless::service::invocation {

struct LocalPlanRequest {
    HeadlessInvocation invocation;
    std::string raw_intent;
    std::vector<headless::domain::RequestedCapability> requested_capabilities;
    std::vector<std::string> staging_receipt_refs;
    std::optional<headless::runtime_selection::RuntimeSelectionConstraint> runtime_selection;
    std::optional<headless::domain::UserPackSelection> user_pack_selection;
};
JSON_RECORD(LocalPlanRequest);

struct LocalSessionRequest {
    std::string origin;
    std::vector<std::string> allowed_operations;
    std::string delegation_mode;
    std::uint64_t lifetime_seconds = 0;
};
JSON_RECORD(LocalSessionRequest);

struct LocalWorkExecuteRequest {
    HeadlessInvocation invocation;
    std::string work_id;
    std::string execution_id;
    std::string plan_digest;
    std::uint64_t response_wait_ms = 0;
};
JSON_RECORD(LocalWorkExecuteRequest);

// A question about one piece of local work: the work and the report revision
// are optional. With no work named, `bundle_id` lists only the works whose
// every input material carries that bundle (left out of the request when
// none is given, as an earlier build sent it).
struct LocalWorkQuery {
    HeadlessInvocation invocation;
    std::optional<std::string> work_id;
    std::optional<std::uint64_t> report_revision;
    std::optional<std::string> bundle_id;
};
JSON_RECORD(LocalWorkQuery);

}  // namespace headless::service::invocation
