/*
 * Appends a work's event with only the identities that are set as its context, and moves
 * `last_sequence` on after the store accepted it, so a failed append leaves that number as it was.
 */
#include "headless/service/work_events.hpp"

namespace headless::service {

std::expected<void, domain::ControlPlaneError> WorkEvents::append(std::string type, json::Object payload) {
    storage::EventContext ctx;
    if (!intent_id.empty()) ctx.intent_id = intent_id;
    if (!work_id.empty()) ctx.work_id = work_id;
    if (!execution_id.empty()) ctx.execution_id = execution_id;
    if (!correlation_id_.empty()) ctx.correlation_id = correlation_id_;
    auto e = store_.append(std::move(type), ctx, json::Value(std::move(payload)));
    if (!e) return std::unexpected(e.error());
    last_sequence = e->sequence;
    return {};
}

}  // namespace headless::service
