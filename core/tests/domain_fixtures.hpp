// Realistic, mutually consistent records for the tests.
#pragma once

#include "customer_access/audit_completion.hpp"
#include "headless/domain/execution_records.hpp"
#include "headless/storage/canonical_snapshot.hpp"

namespace fixtures {

headless::domain::CanonicalExecutablePackPayload payload();  // with its digest
headless::domain::GovernedUserPack user_pack();              // valid, with its digest
headless::domain::WorkProjection work();
headless::domain::ReceiptRecord receipt();  // with its self-digest
headless::domain::ClosureRecord closure();  // with its self-digest
customer_access::AuditWorkCompletion completion();  // passes verification
headless::storage::CanonicalSnapshot snapshot();    // one record in every collection

}  // namespace fixtures
