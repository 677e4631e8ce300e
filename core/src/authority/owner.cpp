/*
 * Gives AuthorityOwner its JSON form, skipping keys it does not list.
 */
#include "authority/owner.hpp"

namespace authority {

JSON_RECORD_DEF(AuthorityOwner, json::Unknown::Skip,
    JSON_F(authority),
    JSON_F(owner),
    JSON_F(canonical),
    JSON_F(status));

}  // namespace authority
