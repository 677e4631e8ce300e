/*
 * Lists the three JSON members of a source revision and has unknown members refused.
 */
#include "recovery_trust_primitive/source_revision.hpp"


namespace recovery_trust_primitive {

JSON_RECORD_DEF(RecoverySourceRevision, json::Unknown::Refuse,
    JSON_F(component),
    JSON_F(head),
    JSON_F(tree));

}  // namespace recovery_trust_primitive
