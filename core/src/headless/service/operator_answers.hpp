// The service's answers to the operator commands, projected from one
// canonical snapshot as typed operator records.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "headless/domain/error.hpp"
#include "headless/registry/bundle.hpp"
#include "headless/storage/canonical_snapshot.hpp"
#include "headless/storage/store.hpp"
#include "json/value.hpp"

namespace headless::service {

using OperatorAnswer = std::expected<json::Value, domain::ControlPlaneError>;

// A store that refuses writes (`refusal`) leaves the service DEGRADED and its
// readiness and general work NOT_READY, with the refusal's code as reason.
OperatorAnswer operator_health(const registry::HeadlessRegistryBundle& registries,
                               const storage::CanonicalSnapshot& snapshot,
                               const std::optional<storage::WriteRefusal>& refusal = std::nullopt);
OperatorAnswer operator_status(const registry::HeadlessRegistryBundle& registries,
                               const storage::CanonicalSnapshot& snapshot,
                               const std::optional<storage::WriteRefusal>& refusal = std::nullopt);
// Payload: optional `limit` (1..100, default 100). Newest change first.
OperatorAnswer operator_work_list(const storage::CanonicalSnapshot& snapshot, const json::Value& payload);
// Payload: `work_id`.
OperatorAnswer operator_work_show(const storage::CanonicalSnapshot& snapshot, const json::Value& payload);
// What the person asked for a work: its intent's normalized summary, else
// the raw request; empty when its intent is not recorded.
std::string work_request_summary(const storage::CanonicalSnapshot& snapshot, const domain::WorkProjection& work);
OperatorAnswer operator_ets_status(const storage::CanonicalSnapshot& snapshot);
OperatorAnswer operator_tresmill_status(const storage::CanonicalSnapshot& snapshot);

}  // namespace headless::service
