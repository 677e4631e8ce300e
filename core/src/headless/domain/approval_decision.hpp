// The decision a person takes on a pending approval.
#pragma once

#include "json/record.hpp"

namespace headless::domain {

#define HEADLESS_DOMAIN_APPROVAL_DECISION_VARIANTS(X) \
    X(Grant, "GRANT") \
    X(Reject, "REJECT")
JSON_ENUM(ApprovalDecision, HEADLESS_DOMAIN_APPROVAL_DECISION_VARIANTS)

}  // namespace headless::domain
