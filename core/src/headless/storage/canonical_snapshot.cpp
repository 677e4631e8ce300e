/*
 * Ties the members of CanonicalSnapshot to their JSON form and settles which may be absent on
 * reading and which are left out on writing while empty.
 */
#include "headless/storage/canonical_snapshot.hpp"

namespace headless::storage {

// Members written only while they hold an entry.
#define SNAPSHOT_TRAILING(m) JSON_F(m, json::defaulted | json::skip_if_empty)

// An unknown member in the document is skipped, not refused, and is therefore lost when the
// snapshot is written again. A new member of the struct has to be listed here as well, or it is
// neither read nor written.
JSON_RECORD_DEF(CanonicalSnapshot, json::Unknown::Skip, JSON_F(schema_version), JSON_F(storage_version),
                JSON_F(projection_cursor), JSON_F(last_event_digest), JSON_F(intents), JSON_F(works),
                JSON_F(admissions), JSON_F(approvals), JSON_F(executions), JSON_F(receipts), JSON_F(closures),
                JSON_F(evidence, json::defaulted), JSON_F(product_assets), JSON_F(distillations, json::defaulted),
                JSON_F(user_packs, json::defaulted), JSON_F(user_pack_index, json::defaulted),
                JSON_F(reuse_decisions, json::defaulted), JSON_F(reuse_lineages, json::defaulted),
                JSON_F(runtime_pins, json::defaulted), SNAPSHOT_TRAILING(local_sessions),
                SNAPSHOT_TRAILING(local_plans), SNAPSHOT_TRAILING(local_invocations),
                SNAPSHOT_TRAILING(local_phases), SNAPSHOT_TRAILING(staged_inputs),
                SNAPSHOT_TRAILING(builder_approval_challenges), SNAPSHOT_TRAILING(builder_registration_challenges),
                SNAPSHOT_TRAILING(builder_credentials));

}  // namespace headless::storage
