/*
 * Maps the work-reuse and pack-lifecycle requests to JSON; both nest the invocation header beside
 * their own members, and unknown members are refused.
 */
#include "headless/service/invocation/reuse_requests.hpp"

namespace headless::service::invocation {

JSON_RECORD_DEF(LocalWorkReuseRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(work_id),
    JSON_F(execution_id),
    JSON_F(receipt_id),
    JSON_F(closure_id),
    JSON_F(source_digest),
    JSON_F(distillation));

JSON_RECORD_DEF(LocalUserPackLifecycleRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(envelope));

}  // namespace headless::service::invocation
