// What a caller names in a step that the service writes into a record of its
// own: evidence, a staged input, a pack a selection is bound to. Each must
// name what the service recorded for it, or the step is refused before
// anything is written, so that no record of the service names one it never
// made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "headless/domain/execution_records.hpp"
#include "headless/domain/input_records.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/domain/work_records.hpp"
#include "headless/storage/canonical_snapshot.hpp"

namespace headless::service {

// The first of the execution's evidence references that names no evidence
// the service recorded for that work and execution, nor `recorded_with_it`,
// evidence the step records with it; null when each does.
const std::string* unrecorded_evidence(const storage::CanonicalSnapshot& snapshot,
                                       const domain::ExecutionProjection& exec,
                                       const domain::EvidenceRecord* recorded_with_it = nullptr);

// Why a submitted intent names what the service never recorded: an input
// material naming a staging receipt that is not the one the service answered
// for those very bytes, or a pack its selection is bound to (pinned, or no
// fallback allowed) that the service does not hold at that revision. A
// preference that allows its fallback may name a pack the service does not
// hold yet. None when each names what the service holds.
std::optional<std::string> unrecorded_intent_reference(
    const storage::CanonicalSnapshot& snapshot, const std::vector<domain::CanonicalInputMaterial>& materials,
    const std::optional<domain::UserPackSelection>& selection);

}  // namespace headless::service
