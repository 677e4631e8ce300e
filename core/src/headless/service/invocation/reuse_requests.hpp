// Local requests of the reuse road: forming a candidate user pack from a
// locally executed work, and one lifecycle step of a user pack.
#pragma once

#include <string>

#include "headless/domain/reuse_records.hpp"
#include "headless/ipc/user_pack_lifecycle.hpp"
#include "headless/service/invocation/records.hpp"
#include "json/record.hpp"

namespace headless::service::invocation {

struct LocalWorkReuseRequest {
    HeadlessInvocation invocation;
    std::string work_id;
    std::string execution_id;
    std::string receipt_id;
    std::string closure_id;
    std::string source_digest;
    headless::domain::DistillationRequest distillation;
};
JSON_RECORD(LocalWorkReuseRequest);

struct LocalUserPackLifecycleRequest {
    HeadlessInvocation invocation;
    headless::ipc::UserPackLifecycleCommandEnvelope envelope;
};
JSON_RECORD(LocalUserPackLifecycleRequest);

}  // namespace headless::service::invocation
