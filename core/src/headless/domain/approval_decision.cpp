/*
 * Binds Grant to "GRANT" and Reject to "REJECT" for JSON, using the header's variant list.
 */
#include "headless/domain/approval_decision.hpp"

namespace headless::domain {

JSON_ENUM_DEF(ApprovalDecision, HEADLESS_DOMAIN_APPROVAL_DECISION_VARIANTS)

}  // namespace headless::domain
